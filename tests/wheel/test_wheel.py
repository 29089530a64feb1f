"""The repaired wheel in a fresh virtual environment: `make wheel` builds it into dist/ and runs
this test against it (pytest tests/wheel)."""

import json
import pathlib
import subprocess
import sys
import venv

import pytest

import plumtab

ROOT = pathlib.Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "examples" / "sample.xlsx"
BUNDLED = ("libxml2", "libminizip", "libisal")

# Run inside the wheel's environment: converts the sample and reports where the extension and
# the libraries it loaded come from.
PROBE = """
import json, sys
import plumtab, plumtab._plumtab
text = plumtab.read_sheet_to_csv(sys.argv[1])
with open("/proc/self/maps") as maps:
    loaded = sorted({line.split()[-1] for line in maps if ".so" in line.split()[-1]})
print(json.dumps({"module": plumtab._plumtab.__file__, "text": text, "loaded": loaded}))
"""


def the_wheel() -> pathlib.Path:
    wheels = sorted((ROOT / "dist").glob("plumtab-*manylinux*.whl"))
    if len(wheels) != 1:
        pytest.fail(f"expected one repaired wheel in dist/, found {[w.name for w in wheels]}")
    return wheels[0]


def test_the_repaired_wheel_converts_with_its_own_libraries(tmp_path):
    wheel = the_wheel()
    tag = f"cp{sys.version_info.major}{sys.version_info.minor}"
    assert f"-{tag}-{tag}-manylinux_" in wheel.name

    environment = tmp_path / "env"
    venv.EnvBuilder(with_pip=True).create(environment)
    python = environment / "bin" / "python"
    subprocess.run(
        [python, "-m", "pip", "install", "-q", "--no-index", "--no-deps", wheel], check=True
    )
    probe = subprocess.run(
        [python, "-c", PROBE, SAMPLE], check=True, capture_output=True, text=True, cwd=tmp_path
    )
    report = json.loads(probe.stdout)

    site = environment.resolve()
    module = pathlib.Path(report["module"]).resolve()
    assert site in module.parents, report["module"]
    assert report["text"] == plumtab.read_sheet_to_csv(str(SAMPLE))
    libraries = module.parent.parent / "plumtab.libs"
    for name in BUNDLED:
        paths = [pathlib.Path(p) for p in report["loaded"] if pathlib.Path(p).name.startswith(name)]
        assert paths, f"{name} was not loaded"
        assert all(path.parent == libraries for path in paths), paths

    # The dynamic linker finds them in the wheel's folder too, not the system's.
    ldd = subprocess.run(["ldd", module], check=True, capture_output=True, text=True).stdout
    resolved = {}
    for line in ldd.splitlines():
        if "=>" in line and "/" in line.split("=>")[1]:
            name, target = line.split("=>")
            resolved[name.strip()] = pathlib.Path(target.split("(")[0].strip()).resolve()
    for name in BUNDLED:
        paths = [path for soname, path in resolved.items() if soname.startswith(name)]
        assert paths and all(path.parent == libraries for path in paths), ldd
