"""Prints the sheets of a workbook (the bundled sample by default), then its first sheet as CSV."""

import sys

import plumtab


def main(path: str) -> None:
    print(f"Sheets of {path}:")
    for sheet in plumtab.get_sheet_list(path):
        state = "visible" if sheet.visible else "hidden"
        print(f"  {sheet.sheet_id:>3}  {sheet.name:<10} {state:<8} {sheet.target}")
    print()
    print("First sheet as CSV:")
    print(plumtab.read_sheet_to_csv(path), end="")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/sample.xlsx")
