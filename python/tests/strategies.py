"""Python strategies shared by the tests (importable by Dask workers too)."""

import math

import tarvo


def _lround(x):
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


class Chaser(tarvo.Strategy):
    """The test module chaser_module.c, line for line: turn toward the ball,
    drive at it. Writes only the amount that belongs to its action, so a
    match against it depends on unwritten outputs persisting."""

    def __init__(self, team):
        self.team = team

    def place(self, robot, kind, x, y, heading):
        if self.team == 1:
            return 750 + 120 * robot, 150 + 200 * robot, 180
        return 550 - 120 * robot, 150 + 200 * robot, 0

    def decide(self, robot, view):
        ball = view[3]
        mine = view[3 + robot] if self.team == 1 else view[3 - robot]
        to_ball = math.atan2(float(int(ball["y"]) - int(mine["y"])),
                             float(int(ball["x"]) - int(mine["x"])))
        degrees = _lround(to_ball * 180.0 / 3.14159265358979323846)
        off = (degrees - int(mine["heading"])) % 360
        if off <= 12 or off >= 360 - 12:
            return tarvo.ACTION_DRIVE, 1500, None
        return tarvo.ACTION_TURN, None, off


CHASER1 = Chaser(1)  # a team object the league's command line can name


def die_once_then_play(marker, *args):
    """A chunk function for the tournament's tests: the first worker to run
    it dies on the spot (as a machine would), the re-run plays normally."""
    import os
    from tarvo.tournament import play_chunk
    first = args[3]
    if first == 0 and not os.path.exists(marker):
        open(marker, "w").close()
        os._exit(1)
    return play_chunk(*args)


def play_wrong_matches(fault, *args):
    """A chunk function that answers for other matches than it was given:
    shifted by one, one short, or with its last match twice."""
    from tarvo.tournament import play_chunk
    team1, team2, settings, first, count = args
    if fault == "shifted":
        return play_chunk(team1, team2, settings, first + 1, count)
    lines = play_chunk(*args)
    return lines[:-1] if fault == "short" else lines + lines[-1:]


def chase(obs, speed=1500):
    """A policy written for team 1, on a (7, 5) observation: each robot
    turns toward the ball and drives at it, as Chaser does."""
    import numpy as np
    ball = obs[3]
    out = np.zeros((3, 3))
    for r in (1, 2, 3):
        me = obs[3 + r]
        degrees = _lround(math.atan2(float(int(ball[2]) - int(me[2])),
                                     float(int(ball[1]) - int(me[1]))) * 180.0 / math.pi)
        off = (degrees - int(me[0])) % 360
        out[r - 1] = (0, speed, 0) if off <= 12 or off >= 348 else (1, 0, off if off <= 180 else off - 360)
    return out


class ChasePolicy:
    """chase() with its speed as a parameter (for frozen copies)."""

    def __init__(self, speed=1500):
        self.speed = speed

    def __call__(self, obs):
        return chase(obs, self.speed)
