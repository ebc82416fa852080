"""The in-tree build backend: the wheel's RECORD covers every file with its
right hash and size, its metadata and the sdist agree with the package.
Needs nothing but the sources."""

import base64
import csv
import email.parser
import hashlib
import io
import pathlib
import sys
import tarfile
import tempfile
import unittest
import zipfile

_PROJECT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(_PROJECT / "build_backend"))
sys.path.insert(0, str(_PROJECT))
import ykdec  # noqa: E402
import ykdec_backend  # noqa: E402


class BuildBackendTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory()
        out = pathlib.Path(cls.work.name)
        cls.wheel = out / ykdec_backend.build_wheel(str(out))
        cls.sdist = out / ykdec_backend.build_sdist(str(out))
        cls.modules = sorted(str(p.relative_to(_PROJECT)) for p in (_PROJECT / "ykdec").glob("*.py"))

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_wheel_record_and_metadata(self):
        version = ykdec.__version__
        self.assertEqual(self.wheel.name, f"ykdec-{version}-py3-none-any.whl")
        dist_info = f"ykdec-{version}.dist-info"
        with zipfile.ZipFile(self.wheel) as wheel:
            names = wheel.namelist()
            record = list(csv.reader(io.StringIO(wheel.read(f"{dist_info}/RECORD").decode())))
            self.assertEqual(sorted(row[0] for row in record), sorted(names))
            for name, digest, size in record:
                with self.subTest(file=name):
                    if name == f"{dist_info}/RECORD":
                        self.assertEqual((digest, size), ("", ""))
                        continue
                    data = wheel.read(name)
                    expected = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
                    self.assertEqual(digest, "sha256=" + expected.decode())
                    self.assertEqual(int(size), len(data))
            self.assertEqual(sorted(n for n in names if not n.startswith(dist_info)), self.modules)
            metadata = email.parser.Parser().parsestr(wheel.read(f"{dist_info}/METADATA").decode())
            wheel_file = email.parser.Parser().parsestr(wheel.read(f"{dist_info}/WHEEL").decode())
        self.assertEqual((metadata["Metadata-Version"], metadata["Name"], metadata["Version"]),
                         ("2.1", "ykdec", version))
        self.assertEqual(metadata["Requires-Python"], ">=3.8")
        self.assertIn("ykdec for Python", metadata.get_payload())
        self.assertEqual((wheel_file["Wheel-Version"], wheel_file["Root-Is-Purelib"],
                          wheel_file["Tag"]), ("1.0", "true", "py3-none-any"))

    def test_sdist_holds_what_builds_the_wheel(self):
        base = f"ykdec-{ykdec.__version__}"
        self.assertEqual(self.sdist.name, f"{base}.tar.gz")
        with tarfile.open(self.sdist) as sdist:
            names = sorted(sdist.getnames())
            self.assertEqual(names, sorted(f"{base}/{n}" for n in
                                           ["PKG-INFO", "README.md", "pyproject.toml",
                                            "build_backend/ykdec_backend.py", *self.modules]))
            for name in self.modules:
                self.assertEqual(sdist.extractfile(f"{base}/{name}").read(),
                                 (_PROJECT / name).read_bytes())


if __name__ == "__main__":
    unittest.main()
