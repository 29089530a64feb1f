"""`python -m plumtab`: the same command line as the `plumtab` script."""

import sys

from .cli import main

sys.exit(main())
