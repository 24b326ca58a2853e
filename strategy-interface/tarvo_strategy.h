/*
 * TARVO strategy module contract.
 *
 * This is the only header a strategy module needs. It is plain C (C99 or
 * later) and also compiles as C++. A module is a shared library that exports
 * exactly two functions, POSICIONA and ACAOROBO, with the signatures below.
 * The simulator calls them from its single thread, one call at a time.
 *
 * Units: positions in field units (x 0..1300 left to right, y 0..900 top to
 * bottom), velocities in 1/2000 field unit per tick (= field units per second
 * of match time), angles in whole degrees (0 toward +x, 90 toward +y, growing
 * clockwise on screen). Every number that crosses the boundary is a signed
 * 16-bit integer.
 */
#ifndef TARVO_STRATEGY_H
#define TARVO_STRATEGY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One body's summary: five signed 16-bit integers, 10 bytes, no padding. */
typedef struct BodyView {
    int16_t heading; /* robots: stored heading rem 360 (sign of the heading);
                        ball: direction of motion, -90..270 */
    int16_t x;       /* centre abscissa, field units */
    int16_t y;       /* centre ordinate, field units */
    int16_t vx;      /* velocity along x, 1/2000 unit per tick */
    int16_t vy;      /* velocity along y, 1/2000 unit per tick */
} BodyView;

/* The field snapshot handed to ACAOROBO: seven BodyView entries for the body
 * indices -3..3 (team-2 robots 3, 2, 1, the ball, team-1 robots 1, 2, 3),
 * entry i at byte offset 10 * (i + 3), 70 bytes in all. */
#define TARVO_WORLD_VIEW_ENTRIES 7
#define TARVO_WORLD_VIEW_BYTES 70

/* Entry i (-3..3) of a world view given as a pointer to its first entry. */
#define TARVO_VIEW_ENTRY(view, i) ((view)[(i) + 3])

/* The body index of robot number n (1..3) of each team. */
#define TARVO_TEAM1_BODY(n) (n)
#define TARVO_TEAM2_BODY(n) (-(n))
#define TARVO_BALL_BODY 0

/* The restart situation handed to POSICIONA. */
enum PlacementKind {
    PLACE_KICKOFF = 1,          /* start of a match; ball at (650, 450) */
    PLACE_AFTER_LEFT_GOAL = 2,  /* ball entered the left goal; ball at (650, 450) */
    PLACE_AFTER_RIGHT_GOAL = 3, /* ball entered the right goal; ball at (650, 450) */
    PLACE_TEAM1_AREA_FOUL = 4,  /* two team-1 robots in one goal area; ball at (900, 450) */
    PLACE_TEAM2_AREA_FOUL = 5   /* two team-2 robots in one goal area; ball at (400, 450) */
};

/* What ACAOROBO writes into *action. */
enum {
    ACTION_DRIVE = 0, /* velocity becomes *speed along the current heading */
    ACTION_TURN = 1   /* robot stops; *turn degrees become its pending turn */
};

/* Place robot robotNumber (1..3) of the module's team for a restart of the
 * given kind (1..5): write the centre into *x, *y and the heading into
 * *heading. */
typedef void (*TarvoPosicionaFn)(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading);

/* Decide what robot robotNumber (1..3) does next, given the 70-byte snapshot
 * worldView (a pointer to its entry -3). Write *action and the amount that
 * belongs to it: *speed for ACTION_DRIVE, *turn for ACTION_TURN. An output
 * left unwritten keeps the value this module's previous call left there. */
typedef void (*TarvoAcaoroboFn)(int16_t robotNumber, const BodyView* worldView, int16_t* action,
                                int16_t* speed, int16_t* turn);

/* A module defines these two functions with TARVO_EXPORT so that they are
 * visible in its dynamic symbol table even when it is built with
 * -fvisibility=hidden. */
#if defined(__GNUC__) || defined(__clang__)
#define TARVO_EXPORT __attribute__((visibility("default")))
#else
#define TARVO_EXPORT
#endif

TARVO_EXPORT void POSICIONA(int16_t robotNumber, int16_t kind, int16_t* x, int16_t* y, int16_t* heading);
TARVO_EXPORT void ACAOROBO(int16_t robotNumber, const BodyView* worldView, int16_t* action, int16_t* speed,
                           int16_t* turn);

/* Optional: the host's match clock. A host that plays on a clock of its own
 * (the headless runner does by default, so that a seed replays a match)
 * exports this C function from its executable; a module that reads the time
 * of day may look it up by name, dlsym(RTLD_DEFAULT, TARVO_HOST_TIME_OF_DAY),
 * once, and ask it before it reads its own clock. It returns 1 and writes the
 * match's time of day, in hundredths of a second after midnight (0..8639999),
 * into *hundredthsOfDay; it returns 0 and writes nothing when the host plays
 * on the wall clock, and the module then reads the real clock as before. A
 * module that never asks keeps the real clock in every host. The shipped
 * modules ask. */
#define TARVO_HOST_TIME_OF_DAY "tarvo_host_time_of_day"
#define TARVO_HUNDREDTHS_PER_DAY 8640000
typedef int (*TarvoHostTimeOfDayFn)(int32_t* hundredthsOfDay);

/* Playing the other side. A module is written for one side, its "own" side:
 * team 1 (bodies +1..+3, defends the right goal at x = 1300) or team 2
 * (bodies -1..-3, defends the left goal). A host may let it play the other
 * side; it then shows the module the field turned half a turn about the
 * centre spot (650, 450), which puts each end where the other was, and turns
 * the module's placements back, so that the module sees and does exactly
 * what it would on its own side:
 *   - entry i of the view is the real body -i (the ball stays entry 0): its
 *     own robot n is where it always looks for it;
 *   - x becomes 1300 - x and y becomes 900 - y; vx and vy change sign;
 *   - a stored heading h becomes h + 180 when h lies in an even block of
 *     180 degrees from 0 (0..179, 360..539, -360..-181, ...) and h - 180 in
 *     an odd one (180..359, -180..-1, ...): for 0..359 that is h + 180
 *     modulo 360; a robot's view heading is the remainder of that (sign of
 *     the dividend), the ball's the direction of (-vx, -vy), -90..270;
 *   - PLACE_AFTER_LEFT_GOAL and PLACE_AFTER_RIGHT_GOAL exchange, and so do
 *     PLACE_TEAM1_AREA_FOUL and PLACE_TEAM2_AREA_FOUL (the ball is then on
 *     the spot the module expects); PLACE_KICKOFF stays;
 *   - placements come back as (1300 - x, 900 - y, heading turned back); an
 *     ACAOROBO answer is applied as it is: a drive is along the robot's own
 *     heading, and a turn is clockwise on either side (robots turn only
 *     clockwise, which is why the field is turned, not reflected). An output
 *     left unwritten still keeps its previous value.
 * Seeing twice gives back every value (every heading from -32760 to 32759).
 * The goal a module attacks, where its keeper stands and which foul is its
 * own all come with the field. */

/* Optional: the sides. A host that may play a module on either side exports
 * this C function; look it up by name, dlsym(RTLD_DEFAULT, TARVO_HOST_SIDES),
 * and ask it from inside POSICIONA or ACAOROBO. It returns 1 and writes the
 * side whose robots the module moves in this match (1 or 2) into
 * *playingSide and the side it was written for, whose view it is shown, into
 * *ownSide (they differ when the view is mirrored); it returns 0 and writes
 * nothing when the host does not say. A module needs it for nothing: the
 * mirror already makes the other side look like its own. */
#define TARVO_HOST_SIDES "tarvo_host_sides"
typedef int (*TarvoHostSidesFn)(int32_t* playingSide, int32_t* ownSide);

/* Optional: the debug channel. A host may let a module draw what it thinks
 * into the match: a text for each of its robots, dots, lines, circles and
 * short labels on the field, each in a named layer with a colour, and
 * markers on the match's timeline, and named numbers to plot over time.
 * Each function is looked up by name, as the match clock is
 * (dlsym(RTLD_DEFAULT, TARVO_HOST_DEBUG_LINE), say), once;
 * in a host that does not offer it the lookup gives NULL and the module
 * simply draws nothing, so a module that draws loads and plays everywhere.
 *
 * What a module draws during a call of POSICIONA or ACAOROBO belongs to that
 * restart or decision cycle: the host keeps it with the match (its record
 * included) and shows it beside the match until the team's next cycle.
 * Calls at any other time are ignored. Nothing here ever fails or changes
 * the match: a drawing past a cap below, with a null or empty layer or text,
 * or in a layer past TARVO_DEBUG_LAYERS_PER_CYCLE is left out and counted,
 * and a text longer than its cap is cut (at a UTF-8 character boundary).
 * Texts are UTF-8; control characters become spaces.
 *
 * Positions are field units, as in the world view; rgb is 0xRRGGBB (the
 * top byte is ignored); layer is a short name ("intent", "path") that lets
 * a viewer switch a kind of drawing on and off, at most
 * TARVO_DEBUG_LAYER_BYTES bytes. Each team draws for itself only: the host
 * files what a module draws under the team that module plays. */
#define TARVO_HOST_DEBUG_TEXT "tarvo_host_debug_text"
#define TARVO_HOST_DEBUG_DOT "tarvo_host_debug_dot"
#define TARVO_HOST_DEBUG_LINE "tarvo_host_debug_line"
#define TARVO_HOST_DEBUG_CIRCLE "tarvo_host_debug_circle"
#define TARVO_HOST_DEBUG_LABEL "tarvo_host_debug_label"
#define TARVO_HOST_DEBUG_MARK "tarvo_host_debug_mark"
#define TARVO_HOST_DEBUG_VALUE "tarvo_host_debug_value"

#define TARVO_DEBUG_TEXT_BYTES 256      /* a robot's text */
#define TARVO_DEBUG_LABEL_BYTES 32      /* a label on the field */
#define TARVO_DEBUG_MARK_BYTES 64       /* a timeline marker */
#define TARVO_DEBUG_LAYER_BYTES 24      /* a layer's name */
#define TARVO_DEBUG_SHAPES_PER_CYCLE 64 /* dots, lines, circles and labels of a team */
#define TARVO_DEBUG_MARKS_PER_CYCLE 4   /* timeline markers of a team */
#define TARVO_DEBUG_LAYERS_PER_CYCLE 16 /* distinct layers a team's shapes use */
#define TARVO_DEBUG_VALUES_PER_CYCLE 8  /* named values of a team */
#define TARVO_DEBUG_VALUE_NAME_BYTES 24 /* a value's name */

/* Robot robotNumber's (1..3) text for this cycle; a later call replaces it. */
typedef void (*TarvoDebugTextFn)(int16_t robotNumber, const char* text);
/* A dot at (x, y). */
typedef void (*TarvoDebugDotFn)(const char* layer, uint32_t rgb, int16_t x, int16_t y);
/* A line from (x1, y1) to (x2, y2). */
typedef void (*TarvoDebugLineFn)(const char* layer, uint32_t rgb, int16_t x1, int16_t y1, int16_t x2,
                                 int16_t y2);
/* A circle around (x, y); a radius below 1 counts as 1. */
typedef void (*TarvoDebugCircleFn)(const char* layer, uint32_t rgb, int16_t x, int16_t y, int16_t radius);
/* A short text (a label) whose left end is at (x, y). */
typedef void (*TarvoDebugLabelFn)(const char* layer, uint32_t rgb, int16_t x, int16_t y, const char* text);
/* A marker on the timeline at this cycle ("switched to defence"). */
typedef void (*TarvoDebugMarkFn)(const char* text);
/* A named number for this cycle ("robot 2 cost"), which a viewer plots over
 * the match; a later call with the same name replaces it. A value that is
 * not finite (NaN, infinite) is left out and counted. */
typedef void (*TarvoDebugValueFn)(const char* name, double value);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout is what separately built modules read: pin it. */
#ifdef __cplusplus
static_assert(sizeof(BodyView) == 10, "BodyView must be 10 bytes");
static_assert(offsetof(BodyView, heading) == 0 && offsetof(BodyView, x) == 2 && offsetof(BodyView, y) == 4 &&
                  offsetof(BodyView, vx) == 6 && offsetof(BodyView, vy) == 8,
              "BodyView field offsets");
static_assert(sizeof(BodyView) * TARVO_WORLD_VIEW_ENTRIES == TARVO_WORLD_VIEW_BYTES,
              "worldView must be 70 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(BodyView) == 10, "BodyView must be 10 bytes");
_Static_assert(offsetof(BodyView, heading) == 0 && offsetof(BodyView, x) == 2 && offsetof(BodyView, y) == 4 &&
                   offsetof(BodyView, vx) == 6 && offsetof(BodyView, vy) == 8,
               "BodyView field offsets");
_Static_assert(sizeof(BodyView) * TARVO_WORLD_VIEW_ENTRIES == TARVO_WORLD_VIEW_BYTES,
               "worldView must be 70 bytes");
#endif

#endif /* TARVO_STRATEGY_H */
