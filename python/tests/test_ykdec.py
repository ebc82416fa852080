"""The Python module against the C interface: the same listing, the same
bytes, errors as exceptions with the library's codes.

Needs YKDEC_LIBRARY (the shared library), YKDEC_BIN_DIR (where yk is)
and YKDEC_C_CONSUMER (the C99 consumer program of tests/capi); CTest sets
all three."""

import binascii
import gc
import io
import os
import pathlib
import shutil
import struct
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
            # The data ends early.
            self.assertEqual([e.name for e in archive.test()], ["big"])

    def test_version(self):
        self.assertEqual(ykdec.library_version(), "1.0.0")


def _yk(bin_dir, cwd, archive, *paths, options=()):
    subprocess.run([os.path.join(bin_dir, "yk"), "create", "-q", *options, str(archive), *paths],
                   cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def _crc_patched(data, old, new):
    """The archive `data` (plain header) with the stored bytes `old` replaced
    by `new` of the same length, and every CRC that covered them fixed: the
    entry's and block's in the header, the header's and the signature
    header's."""
    data = bytearray(data)
    at = data.index(old)
    data[at:at + len(old)] = new
    offset, size = struct.unpack_from("<QQ", data, 12)
    start = 32 + offset
    header = bytes(data[start:start + size])
    old_crc, new_crc = (struct.pack("<I", binascii.crc32(b)) for b in (old, new))
    assert old_crc in header
    data[start:start + size] = header.replace(old_crc, new_crc)
    struct.pack_into("<I", data, 28, binascii.crc32(data[start:start + size]))
    struct.pack_into("<I", data, 8, binascii.crc32(data[12:32]))
    return bytes(data)


class ReadingInterfaceTest(unittest.TestCase):
    """The tarfile- and zipfile-like surface: sources, lookups, streams,
    test(), extractall, errors and shutil."""

    @classmethod
    def setUpClass(cls):
        cls.bin_dir = _tool("YKDEC_BIN_DIR")
        cls.work = tempfile.TemporaryDirectory()
        root = cls.root = pathlib.Path(cls.work.name)
        tree = cls.tree = root / "in"
        (tree / "t" / "a" / "deep").mkdir(parents=True)
        (tree / "t" / "ab").mkdir()
        (tree / "t" / "a" / "one.txt").write_bytes(b"one\n")
        (tree / "t" / "a" / "deep" / "two.txt").write_bytes(b"two\n")
        (tree / "t" / "ab" / "not-below-a.txt").write_bytes(b"sibling\n")
        (tree / "top.txt").write_bytes(b"MARKER-OF-TOP " * 40)
        # Larger than the stream's buffer, so that its producer has to wait.
        cls.big = b"".join(b"%08d some repetitive text\n" % i for i in range(120000))
        (tree / "big.txt").write_bytes(cls.big)
        os.symlink("target-XQZJ", tree / "link")
        cls.path = root / "plain.yk"
        _yk(cls.bin_dir, tree, cls.path, "t", "top.txt", "big.txt", "link")
        cls.copy = root / "copy.yk"
        _yk(cls.bin_dir, tree, cls.copy, "t", "top.txt", "link",
            options=["--method=copy", "--block-per-file", "--plain-header"])

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_open_accepts_paths_and_seekable_file_objects(self):
        class ReadAndSeekOnly:  # no readinto: the module falls back on read
            def __init__(self, data):
                self._inner = io.BytesIO(data)

            def read(self, size=-1):
                return self._inner.read(size)

            def seek(self, position, whence=0):
                return self._inner.seek(position, whence)

        data = self.path.read_bytes()
        with ykdec.open(self.path) as archive:
            names = archive.getnames()
        self.assertEqual(sorted(names), ["big.txt", "link", "t", "t/a", "t/a/deep",
                                         "t/a/deep/two.txt", "t/a/one.txt", "t/ab",
                                         "t/ab/not-below-a.txt", "top.txt"])
        with open(self.path, "rb") as real_file:
            sources = {"str": str(self.path), "pathlib": self.path, "file": real_file,
                       "BytesIO": io.BytesIO(data), "read+seek": ReadAndSeekOnly(data)}
            for label, source in sources.items():
                with self.subTest(source=label), ykdec.open(source) as archive:
                    self.assertEqual(archive.getnames(), names)
                    self.assertEqual(archive.read("t/a/deep/two.txt"), b"two\n")
                    with archive.open("big.txt") as member:
                        self.assertEqual(member.read(), self.big)
                    self.assertEqual(archive.test(), [])
            self.assertFalse(real_file.closed, "the caller's file object stays open")

    def test_open_refuses_bytes_and_other_misuse(self):
        data = self.path.read_bytes()

        class Unseekable(io.RawIOBase):
            def readable(self):
                return True

        cases = [
            (data, {}, TypeError), (bytearray(data), {}, TypeError), (memoryview(data), {}, TypeError),
            (42, {}, TypeError), (Unseekable(), {}, ValueError),
            (io.TextIOWrapper(io.BytesIO(data)), {}, TypeError),
            (self.path, {"mode": "a"}, NotImplementedError), (self.path, {"mode": "rw"}, ValueError),
        ]
        for source, kwargs, expected in cases:
            with self.subTest(source=type(source).__name__, **kwargs):
                with self.assertRaises(expected) as caught:
                    ykdec.open(source, **kwargs)
                message = str(caught.exception)
                self.assertLess(len(message), 200)
                self.assertNotIn(repr(data[:8])[2:-1], message)

    def test_lookups(self):
        with ykdec.open(self.path) as archive:
            names = archive.getnames()
            self.assertEqual([e.name for e in archive.getmembers()], names)
            self.assertEqual([e.name for e in archive], names)
            self.assertEqual(len(archive), len(names))
            for alias, original in [("namelist", "getnames"), ("infolist", "getmembers")]:
                self.assertEqual(getattr(archive, alias)(), getattr(archive, original)(), alias)
            self.assertEqual(archive.getinfo("top.txt"), archive.getmember("top.txt"))
            with archive.extractfile("t/a/one.txt") as member:
                self.assertEqual(member.read(), b"one\n")
            for name in names:
                self.assertIn(name, archive)
                self.assertEqual(archive.getmember(name).name, name)
                self.assertEqual(archive.entry(name), archive.getmember(name))
            link = archive.getmember("link")
            self.assertTrue(link.issym())
            self.assertEqual(link.link_target, "target-XQZJ")
            self.assertTrue(archive.getmember("t/a").isdir())
            self.assertTrue(archive.getmember("top.txt").isfile())
            for absent in ["missing", "t/a/", "", "top.txt\0x", "TOP.TXT"]:
                with self.subTest(absent=absent):
                    self.assertNotIn(absent, archive)
                    for lookup in (archive.getmember, archive.read, archive.open, archive.entry):
                        with self.assertRaises(KeyError):
                            lookup(absent)
            for wrong in [b"top.txt", None, 1.5]:
                with self.subTest(wrong=wrong):
                    self.assertNotIn(wrong, archive)
                    with self.assertRaises(TypeError):
                        archive.getmember(wrong)
                    with self.assertRaises(TypeError):
                        archive.entry(wrong)
            for index in [-1, len(names), 2 ** 32]:
                with self.subTest(index=index), self.assertRaises(ykdec.Error) as caught:
                    archive.entry(index)
                self.assertEqual(caught.exception.code, 101)

    def test_member_streams(self):
        # From a file object several streams at once share it, each with
        # its own position.
        for source in (self.path, io.BytesIO(self.path.read_bytes())):
            with self.subTest(source=type(source).__name__):
                self._check_streams(source)

    def _check_streams(self, source):
        with ykdec.open(source) as archive:
            with archive.open("big.txt") as member:
                self.assertTrue(member.readable())
                self.assertFalse(member.seekable())
                self.assertEqual(member.name, "big.txt")
                pieces = iter(lambda: member.read(4093), b"")
                self.assertEqual(b"".join(pieces), self.big)
                self.assertEqual(member.read(), b"")
            with archive.open("big.txt") as member:
                buffer = bytearray(100)
                self.assertEqual(member.readinto(buffer), 100)
                self.assertEqual(bytes(buffer), self.big[:100])
            with io.BufferedReader(archive.open("big.txt"), 1000) as buffered:
                self.assertEqual(buffered.readline(), self.big.split(b"\n")[0] + b"\n")
            # Several streams at once, and other calls while they wait.
            first, second = archive.open("big.txt"), archive.open("big.txt")
            self.assertEqual(first.read(10), self.big[:10])
            self.assertEqual(archive.read("top.txt")[:6], b"MARKER")
            self.assertEqual(second.read(20), self.big[:20])
            # Closing early cancels the producer, which waits on a full buffer.
            first.close()
            self.assertFalse(first._production.thread.is_alive())
            with self.assertRaises(ValueError):
                first.read(1)
            self.assertEqual(second.read(), self.big[20:])
            second.close()
            with archive.open("t/a") as directory, archive.open("link") as link:
                self.assertEqual(directory.read(), b"")
                self.assertEqual(link.read(), b"target-XQZJ")
            # A stream dropped unclosed ends its producer when collected.
            dropped = archive.open("big.txt")
            dropped.read(1)
            producer = dropped._production.thread
            del dropped
            gc.collect()
            producer.join(10)
            self.assertFalse(producer.is_alive())
            left_open = archive.open("big.txt")
        self.assertEqual(left_open.read(5), self.big[:5])
        left_open.close()

    def test_damage_is_reported(self):
        damaged = self.root / "damaged.yk"
        data = self.copy.read_bytes()
        damaged.write_bytes(data.replace(b"MARKER-OF-TOP ", b"MARKER-OF-T0P ", 1))
        with ykdec.open(self.copy) as archive:
            self.assertEqual(archive.test(), [])
        with ykdec.open(damaged) as archive:
            top = archive.getmember("top.txt")
            self.assertEqual(archive.test(), [top])
            self.assertEqual(archive.test(["top.txt", "t/a/one.txt"]), [top])
            self.assertEqual(archive.test("t/a/one.txt"), [])
            for read in (archive.read, lambda name: archive.open(name).read(1)):
                with self.assertRaises(ykdec.DamagedError) as caught:
                    read("top.txt")
                self.assertEqual(caught.exception.entry, "top.txt")
                self.assertIn(caught.exception.code, (1, 5))
            self.assertEqual(archive.read("t/a/one.txt"), b"one\n")

    def test_bad_link_target_is_an_extract_error(self):
        bad = self.root / "bad-link.yk"
        bad.write_bytes(_crc_patched(self.copy.read_bytes(), b"target-XQZJ", b"target\0XQZJ"))
        with ykdec.open(bad) as archive:
            link = archive.getmember("link")
            self.assertTrue(link.issym())
            self.assertIsNone(link.link_target)
            self.assertEqual(archive.test(), [link])
            with self.assertRaises(ykdec.ExtractError) as caught:
                archive.extractall(self.root / "bad-link-out")
            self.assertEqual(caught.exception.problems, [("link", "bad link target", 6)])
            self.assertEqual(caught.exception.entry, "link")
        self.assertEqual((self.root / "bad-link-out" / "top.txt").read_bytes()[:6], b"MARKER")

    def test_extractall_selections(self):
        with ykdec.open(self.path) as archive:
            cases = [
                (["t/a"], ["t", "t/a", "t/a/deep", "t/a/deep/two.txt", "t/a/one.txt"]),
                (["t/a/"], ["t", "t/a", "t/a/deep", "t/a/deep/two.txt", "t/a/one.txt"]),
                ([archive.getmember("t/a/deep")], ["t", "t/a", "t/a/deep", "t/a/deep/two.txt"]),
                (["t/ab", "top.txt"], ["t", "t/ab", "t/ab/not-below-a.txt", "top.txt"]),
                ([archive.getmember("t/a/one.txt").index], ["t", "t/a", "t/a/one.txt"]),
                (None, ["big.txt", "link", "t", "t/a", "t/a/deep", "t/a/deep/two.txt",
                        "t/a/one.txt", "t/ab", "t/ab/not-below-a.txt", "top.txt"]),
            ]
            for number, (members, expected) in enumerate(cases):
                # The destination does not exist yet: extractall makes it.
                out = self.root / f"sel{number}" / "dest"
                with self.subTest(members=members):
                    archive.extractall(out, members=members)
                    self.assertEqual(sorted(str(p.relative_to(out)) for p in out.rglob("*")), expected)
            self.assertEqual((self.root / "sel5/dest/t/a/one.txt").read_bytes(), b"one\n")
            with self.assertRaises(KeyError):
                archive.extractall(self.root / "none", members=["t/nothing"])
            with self.assertRaises(ykdec.ExtractError):
                archive.extractall(self.root / "sel0" / "dest", members=["t/a/one.txt"])
            archive.extractall(self.root / "sel0" / "dest", members=["t/a/one.txt"], overwrite=True)

    def test_error_classes(self):
        truncated = self.root / "truncated.yk"
        truncated.write_bytes(self.path.read_bytes()[:40])
        not_an_archive = self.root / "text.yk"
        not_an_archive.write_bytes(b"just some text, no archive at all\n" * 4)
        cases = [
            (lambda: ykdec.open(self.root / "missing.yk"), ykdec.OpenError, 103),
            (lambda: ykdec.open(not_an_archive), ykdec.BadArchiveError, 6),
            (lambda: ykdec.open(io.BytesIO(not_an_archive.read_bytes())), ykdec.BadArchiveError, 6),
            (lambda: ykdec.open(truncated), ykdec.Error, None),
            (lambda: ykdec.open(self.path).extract(self.root / "no-such-folder"), ykdec.Error, 106),
        ]
        for number, (action, expected, code) in enumerate(cases):
            with self.subTest(case=number), self.assertRaises(expected) as caught:
                action()
            self.assertIsInstance(caught.exception, ykdec.Error)
            if code is not None:
                self.assertEqual(caught.exception.code, code)
            self.assertNotIn("just some text", str(caught.exception))

        class FailingFile(io.BytesIO):
            failing = True

            def readinto(self, buffer):
                if self.failing:
                    raise OSError("the disk went away")
                return super().readinto(buffer)

        with self.assertRaisesRegex(OSError, "the disk went away"):
            ykdec.open(FailingFile(self.path.read_bytes()))
        # Failing after the opening: the file object's own exception comes
        # out of every call, and the archive works again once the file does.
        (self.root / "noise").mkdir()
        (self.root / "noise" / "noise.bin").write_bytes(os.urandom(700000))
        noise = self.root / "noise.yk"
        _yk(self.bin_dir, self.root / "noise", noise, "noise.bin", options=["--method=copy"])
        file = FailingFile(noise.read_bytes())
        file.failing = False
        with ykdec.open(file) as archive:
            file.failing = True
            for call in (lambda: archive.read("noise.bin"), lambda: archive.open("noise.bin").read(),
                         archive.test, lambda: archive.extractall(self.root / "noise-out")):
                with self.subTest(call=call), self.assertRaisesRegex(OSError, "went away"):
                    call()
            file.failing = False
            self.assertEqual(archive.read("noise.bin"), (self.root / "noise" / "noise.bin").read_bytes())

    def test_public_names(self):
        public = {name for name in vars(ykdec) if not name.startswith("_")}
        self.assertEqual(public, set(ykdec.__all__))
        for name in ykdec.__all__:
            self.assertTrue(hasattr(ykdec, name), name)
        for private in ["List", "Optional", "Union", "ctypes", "os", "dataclass", "shutil"]:
            self.assertNotIn(private, public)
        for name in ["OpenError", "BadArchiveError", "DamagedError", "UnsupportedError",
                     "ExtractError"]:
            self.assertTrue(issubclass(getattr(ykdec, name), ykdec.Error), name)

    def test_library_is_loaded_on_first_use(self):
        script = ("import sys, ykdec\n"
                  "try:\n"
                  "    ykdec.open(sys.argv[1])\n"
                  "except OSError as failure:\n"
                  "    print(failure)\n")
        env = dict(os.environ, YKDEC_LIBRARY=str(self.root / "no-such-libykdec.so.1"),
                   PYTHONPATH=str(pathlib.Path(ykdec.__file__).parents[1]))
        told = subprocess.run([sys.executable, "-c", script, str(self.path)], env=env, check=True,
                              stdout=subprocess.PIPE, text=True).stdout
        self.assertIn("YKDEC_LIBRARY", told)

    def test_register_shutil_unpacks(self):
        ykdec.register_shutil()
        ykdec.register_shutil()
        self.assertIn("yk", [name for name, _, _ in shutil.get_unpack_formats()])
        for number, kwargs in enumerate([{}, {"format": "yk"}]):
            out = self.root / f"unpacked{number}"
            with self.subTest(**kwargs):
                shutil.unpack_archive(str(self.path), str(out), **kwargs)
                self.assertEqual((out / "big.txt").read_bytes(), self.big)
                self.assertEqual(os.readlink(out / "link"), "target-XQZJ")


if __name__ == "__main__":
    unittest.main()
