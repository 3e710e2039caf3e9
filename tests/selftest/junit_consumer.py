#!/usr/bin/python3
"""Reads the suite's JUnit report with a real consumer (junitparser).

Runs the suite built against the faulty stand-in with a setup whose marker
holds a NUL and control bytes, and checks what a CI system would read back:
the counts, the whole failure message (the NUL and what follows it), and the
tool calls and home in system-err, for the passing tests too with
--show-output; and, after --repeat, each run's cases apart.

usage: junit_consumer.py SUITE REFERENCE_KIV
"""
import os
import subprocess
import sys
import tempfile

from junitparser import Failure, JUnitXml


def main(suite, reference):
    with tempfile.TemporaryDirectory(prefix="kiv_junit") as tmp:
        env = dict(os.environ, TMPDIR=tmp, FAULTY_KIV_SCENARIO="setup_stderr_control_bytes",
                   FAULTY_KIV_REFERENCE=reference)
        run = subprocess.run([suite, "--format", "junit", "--show-output", "native_setup", "native_stop"],
                             env=env, capture_output=True, timeout=120, check=False)
    assert run.returncode == 1, run
    xml = JUnitXml.fromstring(run.stdout.decode("utf-8"))
    suites = list(xml) if isinstance(xml, JUnitXml) else [xml]
    cases = {case.name: case for suite_element in suites for case in suite_element}
    assert sorted(cases) == ["native_setup", "native_stop_all", "native_stop_nonexistent"], cases
    assert xml.tests == 3 and xml.failures == 1, (xml.tests, xml.failures)

    failures = [result for result in cases["native_setup"].result if isinstance(result, Failure)]
    assert len(failures) == 1, cases["native_setup"].result
    expected = "setup stderr should contain 'READY:testid', got: READY:\ufffdtestid\ufffd[2J\r\ufffd\n"
    assert failures[0].message == expected, repr(failures[0].message)
    assert failures[0].text == expected, repr(failures[0].text)

    record = cases["native_setup"].system_err
    for part in ("tool calls:\n$ env HOME=", " setup testid </dev/null\n", "  ended: exit status: 0 after ",
                 "    READY:\\x00testid\\x1b[2J\\r\\xff\\n\n", "home:\n", ".yrt/kivery/testid/ready  file, 0 bytes"):
        assert part in record, (part, record)
    passing = cases["native_stop_all"].system_err
    assert passing and " stop --all </dev/null\n" in passing and "home:" not in passing, passing
    print("junit report read back whole:", len(cases), "cases,", xml.failures, "failure")
    repeated(suite, reference)


def repeated(suite, reference):
    """With --repeat, each run's cases stay apart: a testsuite per run, whose
    name is also the cases' class, so that no consumer merges them."""
    with tempfile.TemporaryDirectory(prefix="kiv_junit") as tmp:
        env = dict(os.environ, TMPDIR=tmp, FAULTY_KIV_SCENARIO="setup_stderr_control_bytes",
                   FAULTY_KIV_REFERENCE=reference)
        path = os.path.join(tmp, "report.xml")
        run = subprocess.run([suite, "--repeat", "2", "--junit", path, "--exact", "native_setup", "native_stop_all"],
                             env=env, capture_output=True, timeout=120, check=False)
        assert run.returncode == 1, run
        xml = JUnitXml.fromfile(path)
    suites = list(xml)
    assert [s.name for s in suites] == ["native_kiv.run1", "native_kiv.run2"], [s.name for s in suites]
    keys = sorted((case.classname, case.name) for s in suites for case in s)
    assert keys == [("native_kiv.run1", "native_setup"), ("native_kiv.run1", "native_stop_all"),
                    ("native_kiv.run2", "native_setup"), ("native_kiv.run2", "native_stop_all")], keys
    assert xml.tests == 4 and xml.failures == 2, (xml.tests, xml.failures)
    print("repeated runs kept apart:", len(suites), "testsuites")
    soak(suite, reference)


def soak(suite, reference):
    """The soak's report: one suite name whatever the seed (the seed is a
    property), a time on every case, the totals on the root, and failure
    texts whose line breaks are real ones."""
    with tempfile.TemporaryDirectory(prefix="kiv_junit") as tmp:
        env = dict(os.environ, TMPDIR=tmp, FAULTY_KIV_SCENARIO="soak_names_by_clock", FAULTY_KIV_REFERENCE=reference)
        path = os.path.join(tmp, "soak.xml")
        run = subprocess.run([suite, "--soak", "3", "--seed", "11", "--junit", path],
                             env=env, capture_output=True, timeout=120, check=False)
        assert run.returncode == 1, run
        xml = JUnitXml.fromfile(path)
    suites = list(xml)
    assert [s.name for s in suites] == ["native_kiv.soak"], [s.name for s in suites]
    properties = {p.name: p.value for p in suites[0].properties()}
    assert properties["seed"] == "11" and properties["bodies"] == "text", properties
    cases = list(suites[0])
    assert all(case.classname == "native_kiv.soak" and case.time is not None for case in cases), cases
    assert xml.tests == len(cases) and xml.failures >= 1, (xml.tests, xml.failures)
    texts = [result.text for case in cases for result in case.result if isinstance(result, Failure)]
    assert any(text.count("\n") > 1 and "\\n" not in text for text in texts), texts
    print("soak report read back:", len(cases), "cases,", xml.failures, "failed")


if __name__ == "__main__":
    main(*sys.argv[1:])
