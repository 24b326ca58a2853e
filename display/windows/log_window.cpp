/*
 * Shows the match log as a list that can be filtered and followed. setRows() builds one item for
 * each log row and keeps rows, items and ticks under the same index. The four filter fields are
 * read into one LogFilter, and rows that fail it are hidden, not removed, so the indices hold for
 * clicks and for follow(). Rows must come in ascending order of tick, since follow() searches them
 * by halves.
 */
#include "display/windows/log_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include <algorithm>
#include <sstream>

namespace tarvo {

namespace {
// The kinds a filter may name, as logKindNames() lists them.
std::vector<std::string> kindNames() {
    std::vector<std::string> names;
    // Splits at the commas and drops leading spaces: "a, b" gives "a" and "b".
    std::istringstream all(logKindNames());
    for (std::string name; std::getline(all, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        names.push_back(name);
    }
    return names;
}
}  // namespace

LogWindow::LogWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("LogWindow");
    setWindowTitle("Match log");
    setPalette(QApplication::palette());
    auto* layout = new QVBoxLayout(this);
    auto* filters = new QHBoxLayout;
    team_ = new QComboBox(this);
    // The order matters here and for the robots: filter() uses the chosen index itself as the team
    // or robot number, with 0 for no restriction.
    team_->addItems({"all teams", "team 1", "team 2"});
    robot_ = new QComboBox(this);
    robot_->addItems({"all robots", "robot 1", "robot 2", "robot 3"});
    kind_ = new QComboBox(this);
    // These two entries must stay first, since filter() knows them by index; the entries after
    // them are matched by their text.
    kind_->addItems({"all kinds", "events"});
    for (const std::string& name : kindNames()) kind_->addItem(QString::fromStdString(name));
    kind_->setToolTip("events: every row but the cycles and the placements");
    text_ = new QLineEdit(this);
    text_->setPlaceholderText("text");
    text_->setClearButtonEnabled(true);
    // The element type is spelled out because combo boxes and a line edit have no common pointer
    // type the compiler would deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{team_, robot_, kind_, text_}) filters->addWidget(w);
    layout->addLayout(filters);
    list_ = new QTreeWidget(this);
    list_->setHeaderLabels({"time", "tick", "kind", "what"});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(list_);
    // Connected only after the boxes are filled and the list exists: adding the first item to a
    // box changes its index, which would run applyFilters() too early.
    connect(team_, &QComboBox::currentIndexChanged, this, [this] { applyFilters(); });
    connect(robot_, &QComboBox::currentIndexChanged, this, [this] { applyFilters(); });
    connect(kind_, &QComboBox::currentIndexChanged, this, [this] { applyFilters(); });
    connect(text_, &QLineEdit::textChanged, this, [this] { applyFilters(); });
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        const int row = list_->indexOfTopLevelItem(item);
        if (row >= 0 && chosen_) chosen_(ticks_[static_cast<std::size_t>(row)]);
    });
    resize(720, 420);
}

// Replaces the whole log. The filters keep their choices and are applied to the new rows at the
// end.
void LogWindow::setRows(std::vector<LogRow> rows) {
    rows_ = std::move(rows);
    list_->clear();
    ticks_.clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(rows_.size()));
    for (const LogRow& r : rows_) {
        auto* item = new QTreeWidgetItem(
            QStringList{QString::fromStdString(matchTimeText(r.tick) + " s"), QString::number(r.tick),
                        QString::fromStdString(logRowKind(r)), QString::fromStdString(logRowText(r))});
        item->setTextAlignment(0, Qt::AlignRight);
        item->setTextAlignment(1, Qt::AlignRight);
        items.push_back(item);
        ticks_.push_back(r.tick);
    }
    list_->addTopLevelItems(items);
    applyFilters();
}

LogFilter LogWindow::filter() const {
    LogFilter f;
    f.team = team_->currentIndex();    // 0: both
    f.robot = robot_->currentIndex();  // 0: all three
    f.text = text_->text().toStdString();
    // "events" is spelled out as a list of kinds, every one but these two; with "all kinds" the
    // list stays empty.
    if (kind_->currentIndex() == 1) {
        for (const std::string& name : kindNames())
            if (name != "cycle" && name != "place") f.kinds.push_back(name);
    } else if (kind_->currentIndex() > 1) {
        f.kinds.push_back(kind_->currentText().toStdString());
    }
    return f;
}

// Repainting is held back while rows are hidden or shown, so a long log is redrawn once and not
// row by row.
void LogWindow::applyFilters() {
    const LogFilter f = filter();
    list_->setUpdatesEnabled(false);
    for (std::size_t i = 0; i < rows_.size(); ++i)
        list_->topLevelItem(static_cast<int>(i))->setHidden(!logRowMatches(rows_[i], f));
    list_->setUpdatesEnabled(true);
}

// Takes the last row at or before the tick, then steps back over hidden ones. With rows at 100,
// 200 and 300, tick 250 gives the second, or the first if the second is filtered out.
void LogWindow::follow(int64_t tick) {
    int row = static_cast<int>(std::upper_bound(ticks_.begin(), ticks_.end(), tick) - ticks_.begin()) - 1;
    while (row >= 0 && list_->topLevelItem(row)->isHidden()) --row;
    QTreeWidgetItem* item = row >= 0 ? list_->topLevelItem(row) : nullptr;
    // Also true when there is neither a row to mark nor a current one; otherwise a null item
    // clears the mark.
    if (item == list_->currentItem()) return;
    list_->setCurrentItem(item);
    if (item) list_->scrollToItem(item);
}

// Counts hidden rows too, so the result indexes rows() directly.
int LogWindow::current() const {
    QTreeWidgetItem* item = list_->currentItem();
    return item ? list_->indexOfTopLevelItem(item) : -1;
}

}  // namespace tarvo
