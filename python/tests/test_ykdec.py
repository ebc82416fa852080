"""The Python module against the C interface: the same listing, the same
bytes, errors as exceptions with the library's codes.

Needs YKDEC_LIBRARY (the shared library), YKDEC_BIN_DIR (where yk is)
and YKDEC_C_CONSUMER (the C99 consumer program of tests/capi); CTest sets
all three."""

import binascii
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import ykdec  # noqa: E402


def _tool(variable):
    value = os.environ.get(variable)
    if not value:
        raise unittest.SkipTest(f"{variable} is not set")
    return os.path.abspath(value)


class ArchiveTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        bin_dir = _tool("YKDEC_BIN_DIR")
        cls.consumer = _tool("YKDEC_C_CONSUMER")
        cls.work = tempfile.TemporaryDirectory()
        root = pathlib.Path(cls.work.name)
        tree = root / "in"
        (tree / "docs" / "sub").mkdir(parents=True)
        (tree / "hello.txt").write_bytes(b"hello, archive\n")
        (tree / "empty.txt").write_bytes(b"")
        (tree / "docs" / "text.txt").write_bytes(b"".join(b"line %d\n" % i for i in range(2000)))
        (tree / "docs" / "sub" / "noise.bin").write_bytes(os.urandom(30000))
        (tree / "docs" / "caf\u00e9.txt").write_bytes(b"accent\n")
        cls.tree = tree
        cls.archives = []
        for options in ([], ["--method=copy", "--block-per-file", "--packed-header"]):
            archive = root / f"a{len(cls.archives)}.yk"
            subprocess.run([os.path.join(bin_dir, "yk"), "create", "-q", *options, str(archive), "docs",
                            "empty.txt", "hello.txt"], cwd=tree, check=True, stdout=subprocess.DEVNULL)
            cls.archives.append(archive)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_listing_equals_the_c_interface(self):
        for path in self.archives:
            with self.subTest(archive=path.name):
                c_listing = subprocess.run([self.consumer, "l", str(path)], check=True,
                                           stdout=subprocess.PIPE).stdout.decode()
                with ykdec.open(path) as archive:
                    ours = "".join(f"{e.size:10d}  {e.name}\n" for e in archive)
                self.assertEqual(ours, c_listing)

    def test_bytes_equal_the_c_interface_and_the_tree(self):
        for path in self.archives:
            out = pathlib.Path(self.work.name) / f"x-{path.stem}"
            out.mkdir()
            subprocess.run([self.consumer, "x", str(path), str(out)], check=True)
            with self.subTest(archive=path.name), ykdec.open(path) as archive:
                files = [e for e in archive if not e.is_dir]
                self.assertEqual(len(files), 5)
                for entry in files:
                    data = archive.read(entry.name)
                    self.assertEqual(data, (out / entry.name).read_bytes(), entry.name)
                    self.assertEqual(data, (self.tree / entry.name).read_bytes(), entry.name)
                    self.assertEqual(archive.read(entry), data)
                archive.test()

    def test_extract_equals_the_c_interface(self):
        def snapshot(root):
            return {str(p.relative_to(root)): (p.lstat().st_mode, p.lstat().st_mtime_ns,
                                               p.read_bytes() if p.is_file() else None)
                    for p in sorted(root.rglob("*"))}

        for path in self.archives:
            with self.subTest(archive=path.name), ykdec.open(path) as archive:
                base = pathlib.Path(self.work.name)
                by_c, by_python, chosen = (base / f"{k}-{path.stem}" for k in ("c", "py", "sel"))
                for folder in (by_c, by_python, chosen):
                    folder.mkdir()
                subprocess.run([self.consumer, "T", str(path), str(by_c)], check=True)
                archive.extract(by_python)
                self.assertEqual(snapshot(by_python), snapshot(by_c))
                self.assertEqual((by_python / "docs/sub/noise.bin").read_bytes(),
                                 (self.tree / "docs/sub/noise.bin").read_bytes())
                archive.extract(chosen, members=["hello.txt", "docs/sub/noise.bin"])
                self.assertEqual(sorted(str(p.relative_to(chosen)) for p in chosen.rglob("*")),
                                 ["docs", "docs/sub", "docs/sub/noise.bin", "hello.txt"])
                with self.assertRaises(ykdec.ExtractError) as caught:
                    archive.extract(chosen, members=["hello.txt"])
                self.assertEqual(caught.exception.problems, [("hello.txt", "kept existing", 0)])
                with self.assertRaises(ykdec.Error):
                    archive.extract(base / "no-such-folder")

    def test_entry_fields(self):
        with ykdec.open(self.archives[0]) as archive:
            entries = {e.name: e for e in archive}
            self.assertEqual(entries["docs"].kind, "directory")
            self.assertIsNone(entries["docs"].block)
            self.assertEqual(entries["hello.txt"].kind, "file")
            self.assertEqual(entries["hello.txt"].size, 15)
            self.assertIsNotNone(entries["hello.txt"].crc)
            self.assertEqual(entries["empty.txt"].size, 0)
            self.assertEqual(archive.read("empty.txt"), b"")
            self.assertIn("docs/caf\u00e9.txt", entries)

    def test_errors(self):
        with self.assertRaises(ykdec.Error) as caught:
            ykdec.open(pathlib.Path(self.work.name) / "missing.yk")
        self.assertEqual(caught.exception.code, 103)
        damaged = pathlib.Path(self.work.name) / "damaged.yk"
        damaged.write_bytes(self.archives[0].read_bytes()[:40])
        with self.assertRaises(ykdec.Error):
            ykdec.open(damaged)
        with ykdec.open(self.archives[0]) as archive:
            with self.assertRaises(KeyError):
                archive.read("no such entry")
            with self.assertRaises(ykdec.Error) as caught:
                archive.entry(len(archive))
            self.assertEqual(caught.exception.code, 101)
        with self.assertRaises(ValueError):
            archive.read("hello.txt")

    def test_sizes_of_4_gib_and_more(self):
        # A header describing a stored block of 4 GiB and 16 bytes over a file
        # of a few hundred: the sizes come whole, the data that is there reads.
        big = 1 << 32
        packed = b"x" * 16

        def number(value):
            n = next(n for n in range(9)
                     if n == 8 or (n == 7 and value < 1 << 56) or (n < 7 and value < 1 << (7 * n + 7)))
            high = value >> (8 * n) if n < 7 else 0
            return bytes([((0xFF00 >> n) & 0xFF) | high]) + value.to_bytes(8, "little")[:n]

        def numbers(*values):
            return b"".join(number(v) for v in values)

        names = b"\0" + "small\0big\0".encode("utf-16-le")
        header = (numbers(1, 4, 6, 0, 1, 9, big + 16, 0)          # packed streams
                  + numbers(7, 11, 1) + b"\0" + numbers(1) + b"\x01\x00"  # one Copy block
                  + numbers(12, big + 16, 0)
                  + numbers(8, 13, 2, 9, 16, 10) + b"\x01"       # members, their CRCs
                  + binascii.crc32(packed).to_bytes(4, "little") + (0x1234).to_bytes(4, "little")
                  + numbers(0, 0, 5, 2, 17, len(names)) + names + numbers(0, 0))
        tail = (len(packed).to_bytes(8, "little") + len(header).to_bytes(8, "little")
                + binascii.crc32(header).to_bytes(4, "little"))
        path = pathlib.Path(self.work.name) / "wide.yk"
        path.write_bytes(b"Yk\xbc\xaf\x27\x1c\0\0" + binascii.crc32(tail).to_bytes(4, "little")
                         + tail + packed + header)
        with ykdec.open(path) as archive:
            self.assertEqual([(e.name, e.size) for e in archive], [("small", 16), ("big", big)])
            self.assertEqual(archive.read("small"), packed)
            with self.assertRaises(ykdec.Error) as caught:
                archive.test("big")
            self.assertEqual(caught.exception.code, 1)  # the data ends early

    def test_version(self):
        self.assertEqual(ykdec.library_version(), "1.0.0")


if __name__ == "__main__":
    unittest.main()
