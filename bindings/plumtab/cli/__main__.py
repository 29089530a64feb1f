"""`python -m plumtab.cli`: the same command line as `python -m plumtab`."""

import sys

from . import main

sys.exit(main())
