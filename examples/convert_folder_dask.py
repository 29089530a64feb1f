"""Converts every workbook of a folder to CSV on a Dask cluster (here a local one).

    python examples/convert_folder_dask.py INPUT_DIR OUTPUT_DIR [--workers N] [--threads N]

The outputs are those of examples/convert_folder_threads.py, whose conversion function this
script reuses: OUTPUT_DIR/<workbook>/<sheet>.csv and OUTPUT_DIR/summary.csv. A dask.bag holds
one workbook per partition; each worker process converts the workbooks it is given and writes
their CSV files itself, so only the summary rows travel back. Workers must see INPUT_DIR and
OUTPUT_DIR at the same paths (true on one machine; on a real cluster, a shared file system).
"""

from __future__ import annotations

import os
import sys

import dask.bag
from dask.distributed import Client, LocalCluster

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import convert_folder_threads as folder  # the sibling example, found through the path


def convert_job(job: tuple[str, str], output_dir: str) -> list[dict]:
    path, folder_name = job
    return folder.convert_workbook(path, folder_name, output_dir)


def main(argv: list[str] | None = None) -> int:
    parser = folder.make_parser("Convert every workbook of a folder to CSV on a Dask cluster.")
    parser.add_argument("--workers", type=int, default=2, help="worker processes (default: 2)")
    parser.add_argument(
        "--threads", type=int, default=1, help="threads per worker process (default: 1)"
    )
    args = parser.parse_args(argv)
    os.makedirs(args.output_dir, exist_ok=True)
    # Absolute paths, so workers with another working directory find the same files.
    input_dir = os.path.abspath(args.input_dir)
    output_dir = os.path.abspath(args.output_dir)
    workbooks = folder.find_workbooks(input_dir)
    jobs = folder.plan(workbooks)

    with (
        LocalCluster(
            n_workers=args.workers,
            threads_per_worker=args.threads,
            processes=True,
            dashboard_address=None,
        ) as cluster,
        Client(cluster) as client,
    ):
        # Ships the conversion module to every worker, as a remote cluster would need.
        client.upload_file(folder.__file__)
        rows = []
        if jobs:
            bag = dask.bag.from_sequence(jobs, partition_size=1)
            rows = bag.map(convert_job, output_dir).flatten().compute()
    return folder.report(rows, len(workbooks), folder.write_summary(rows, output_dir))


if __name__ == "__main__":
    sys.exit(main())
