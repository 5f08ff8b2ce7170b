"""scan(): `mpgdmux analyze --json` for many files, in a local pool or on a
Dask cluster, as documents or as a DataFrame."""
import json
import os
import subprocess
import sys

import pytest

import mpgdmux
from conftest import ROOT, run_tool

FILES = [str(ROOT / "samples" / f) for f in ("two_programs.ts", "dvd_ac3.vob", "mpeg1_system.mpg")]
FAILING = [str(ROOT / "samples" / "README.md"), str(ROOT / "samples" / "no-such-file.ts")]


def commands_view(path):
    done = run_tool("analyze", "--json", path, check=False)
    if done.returncode == 0:
        return json.loads(done.stdout)
    return {"name": path, "error": done.stderr.decode().strip(), "status": done.returncode}


@pytest.fixture(scope="module")
def expected():
    return [commands_view(f) for f in FILES + FAILING]


def test_local_pool_gives_the_commands_documents_in_order(expected):
    assert mpgdmux.scan(FILES + FAILING, jobs=2, frame=False) == expected
    assert [d["name"] for d in expected[-2:]] == FAILING and all(d["status"] == 1 for d in expected[-2:])


def test_a_directory_is_walked():
    documents = mpgdmux.scan(ROOT / "samples", jobs=3, frame=False)
    assert [d["name"] for d in documents] == sorted(str(p) for p in (ROOT / "samples").iterdir())


def test_the_frame_has_a_row_per_stream(expected):
    pandas = pytest.importorskip("pandas")
    frame = mpgdmux.scan(FILES + FAILING, jobs=2)
    assert isinstance(frame, pandas.DataFrame)
    streams = [(d["name"], s["program"], s["stream"], s["codec"], s["bytes"]) for d in expected[:3] for s in d["streams"]]
    ok = frame[frame["error"].isna()]
    assert list(zip(ok["name"], ok["program"], ok["stream"], ok["codec"], ok["bytes"])) == streams
    failed = frame[frame["error"].notna()]
    assert list(failed["name"]) == FAILING and list(failed["error"]) == [d["error"] for d in expected[-2:]]
    assert list(ok["file_file_size"].unique()) == [d["file"]["file_size"] for d in expected[:3]]


@pytest.mark.timeout(180)
def test_on_a_dask_cluster_of_two_worker_processes(expected, monkeypatch):
    distributed = pytest.importorskip("distributed")
    # the workers are new processes: they import the package from the source tree
    monkeypatch.setenv("PYTHONPATH", str(ROOT / "python"))
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            assert len(client.scheduler_info()["workers"]) == 2
            assert mpgdmux.scan(FILES + FAILING, client=client, frame=False) == expected


def test_from_the_shell(expected):
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    done = subprocess.run([sys.executable, "-m", "mpgdmux", "scan", *FILES, *FAILING, "--jobs", "2", "--json"],
                          capture_output=True, env=env)
    assert done.returncode == 1 and json.loads(done.stdout) == expected
    done = subprocess.run([sys.executable, "-m", "mpgdmux", "scan", *FILES, "-j", "2"], capture_output=True, env=env)
    assert done.returncode == 0 and done.stdout.decode().splitlines()[0].startswith(FILES[0] + ": 4 streams")
