"""python3 -m tarvo.league"""

import sys

from .cli import main

sys.exit(main())
