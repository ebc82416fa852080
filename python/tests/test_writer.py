"""Writing through the Python module: what each call stores reads back with its
bytes and metadata, from a path or a file object; failures are Error
subclasses with the library's code and leave no file; shutil.make_archive and
unpack_archive give a tree back as it was.

Needs YKDEC_LIBRARY (the shared library); CTest sets it."""

import filecmp
import io
import os
import pathlib
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
import ykdec  # noqa: E402


def _text(size):
    return b"".join(b"line %d of a text\n" % (i * 7 % 1000) for i in range(size // 10))[:size]


class WriterTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("YKDEC_LIBRARY"):
            self.skipTest("YKDEC_LIBRARY is not set")
        self.work = tempfile.TemporaryDirectory()
        self.root = pathlib.Path(self.work.name)
        tree = self.root / "tree"
        (tree / "docs" / "sub").mkdir(parents=True)
        (tree / "hello.txt").write_bytes(b"hello\n")
        (tree / "docs" / "text.txt").write_bytes(_text(100000))
        (tree / "docs" / "sub" / "noise.bin").write_bytes(os.urandom(20000))
        (tree / "docs" / "caf\u00e9.txt").write_bytes(b"accent\n")
        os.chmod(tree / "docs" / "text.txt", 0o600)
        os.utime(tree / "hello.txt", (1234567890, 1234567890))
        os.symlink("../hello.txt", tree / "docs" / "hello-link")
        self.tree = tree

    def tearDown(self):
        self.work.cleanup()

    def _write_every_kind(self, file, **options):
        with ykdec.open(file, "w", **options) as archive:
            archive.add(self.tree, "tree")
            archive.add(self.tree / "hello.txt", "single.txt")
            archive.writestr("notes.txt", "caf\u00e9\n", mode=0o600, mtime=(1600000000, 42))
            archive.writestr("raw.bin", bytes(range(256)) * 100)
            archive.mkdir("empty-dir")
            archive.symlink("link", "notes.txt")

    def test_every_call_reads_back_from_a_path_and_a_file_object(self):
        path = self.root / "out.yk"
        self._write_every_kind(path, threads=1, block_size=32768)
        buffer = io.BytesIO(b"prefix")
        buffer.seek(6)
        self._write_every_kind(buffer, threads=4, block_size=32768)
        self.assertEqual(buffer.getvalue()[6:], path.read_bytes())  # whatever the threads
        for source in (path, io.BytesIO(path.read_bytes())):
            with self.subTest(source=type(source).__name__), ykdec.open(source) as archive:
                self.assertEqual(archive.read("tree/docs/text.txt"), _text(100000))
                self.assertEqual(archive.getmember("tree/docs/text.txt").mode, 0o600)
                self.assertEqual(archive.getmember("tree/hello.txt").mtime[0], 1234567890)
                self.assertEqual(archive.getmember("tree/docs/hello-link").link_target,
                                 "../hello.txt")
                self.assertEqual(archive.read("single.txt"), b"hello\n")
                notes = archive.getmember("notes.txt")
                self.assertEqual((notes.mode, notes.mtime), (0o600, (1600000000, 42)))
                self.assertEqual(archive.read(notes), "caf\u00e9\n".encode())
                self.assertEqual(archive.read("raw.bin"), bytes(range(256)) * 100)
                self.assertTrue(archive.getmember("empty-dir").is_dir)
                self.assertEqual(archive.getmember("link").link_target, "notes.txt")
                self.assertIn("tree/docs/caf\u00e9.txt", archive)
                self.assertEqual(archive.test(), [])

    def test_failures_raise_errors_with_codes_and_leave_nothing(self):
        path = self.root / "out.yk"
        with self.assertRaises(RuntimeError):
            with ykdec.open(path, "w") as archive:
                archive.writestr("a", b"data")
                raise RuntimeError("stop")
        self.assertEqual(os.listdir(self.root), ["tree"])
        cases = [
            (lambda a: a.writestr("../up", b""), ykdec.BadNameError, 107),
            (lambda a: a.writestr("/abs", b""), ykdec.BadNameError, 107),
            (lambda a: (a.mkdir("d"), a.mkdir("d")), ykdec.DuplicateNameError, 108),
            (lambda a: a.add(self.root / "missing"), ykdec.SourceError, 110),
        ]
        with ykdec.open(path, "w") as archive:
            for call, expected, code in cases:
                with self.subTest(expected=expected.__name__):
                    with self.assertRaises(expected) as caught:
                        call(archive)
                    self.assertIsInstance(caught.exception, ykdec.Error)
                    self.assertEqual(caught.exception.code, code)
        with ykdec.open(path) as archive:
            self.assertEqual(archive.getnames(), ["d"])
        with self.assertRaises(ykdec.ArchiveExistsError) as caught:
            ykdec.open(path, "x")
        self.assertIsInstance(caught.exception, FileExistsError)

        class FailingFile(io.BytesIO):
            def write(self, data):
                raise OSError("disk full")

        archive = ykdec.open(FailingFile(), "w")
        archive.writestr("a", b"data")
        with self.assertRaises(OSError) as caught:
            archive.close()
        self.assertIn("disk full", str(caught.exception))
        self.assertTrue(archive.closed)

    def test_a_tree_through_shutil_comes_back_as_it_was(self):
        ykdec.register_shutil()
        ykdec.register_shutil()
        self.assertIn("yk", [name for name, _ in shutil.get_archive_formats()])
        made = shutil.make_archive(str(self.root / "made"), "yk", root_dir=self.tree)
        self.assertEqual(made, str(self.root / "made.yk"))
        out = self.root / "unpacked"
        shutil.unpack_archive(made, out)
        comparison = filecmp.dircmp(self.tree, out)
        self.assertEqual((comparison.left_only, comparison.right_only, comparison.diff_files),
                         ([], [], []))
        self.assertEqual((out / "docs" / "text.txt").read_bytes(), _text(100000))
        self.assertEqual(os.readlink(out / "docs" / "hello-link"), "../hello.txt")
        self.assertEqual(os.stat(out / "docs" / "text.txt").st_mode & 0o777, 0o600)
        made = shutil.make_archive(str(self.root / "named"), "yk", root_dir=self.root,
                                   base_dir="tree")
        with ykdec.open(made) as archive:
            self.assertIn("tree/docs/sub/noise.bin", archive)


if __name__ == "__main__":
    unittest.main()
