"""The signed release bundle, as a person gets it: the archive made by
packaging/release_bundle.sh from the build, unpacked into a new folder outside
the build tree, starts and serves its web app; nothing in it points back into
the build tree; moved, renamed or read-only it still starts, and self-update
says whether it can replace itself there."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from vesk_e2e import READY, VeskTestCase, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD = os.path.abspath(os.environ.get("VESK_BUILD_DIR", os.path.join(SOURCE, "build")))


def run(*args: str, cwd: str | None = None) -> str:
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True, text=True).stdout


class Release:
    """One release archive for the whole module, unpacked once."""

    def __init__(self) -> None:
        self.sign_tool = os.path.join(BUILD, "bin", "vesk-sign")
        self.dir = tempfile.mkdtemp(prefix="vesk-release-e2e-")
        self.archive = ""
        self.entry: dict = {}
        self.public_key = ""
        self.app = os.path.join(self.dir, "unpacked", "Vesk")

    def ready(self) -> bool:
        return os.access(self.sign_tool, os.X_OK) and os.path.isfile(os.path.join(BUILD, "bundle", "bin", "vesk"))

    def make(self) -> None:
        key = os.path.join(self.dir, "release.key")
        public_key = self.public_key = run(self.sign_tool, "keygen", key).strip()
        # A build configured with this release key, as a release build is.
        built = os.path.join(self.dir, "built")
        shutil.copytree(os.path.join(BUILD, "bundle"), built, symlinks=True)
        info_path = os.path.join(built, "share", "vesk", "info.json")
        with open(info_path) as f:
            info = json.load(f)
        info["VeskUpdatePublicKey"] = public_key
        with open(info_path, "w") as f:
            json.dump(info, f)
        out = os.path.join(self.dir, "out")
        run(os.path.join(SOURCE, "packaging", "release_bundle.sh"), self.sign_tool, built,
            out, key, "https://dl.vesk.test/vesk.tar.zst", SOURCE, BUILD)
        archives = [f for f in os.listdir(out) if f.endswith(".tar.zst")]
        assert len(archives) == 1, archives
        self.archive = os.path.join(out, archives[0])
        with open(self.archive[: -len(".tar.zst")] + ".json") as f:
            self.entry = json.load(f)
        os.makedirs(self.app)
        run("tar", "--zstd", "-xf", self.archive, "-C", self.app)

    def remove(self) -> None:
        shutil.rmtree(self.dir, ignore_errors=True)


RELEASE = Release()


def setUpModule() -> None:
    if not RELEASE.ready():
        raise unittest.SkipTest("needs build/bin/vesk-sign and build/bundle")
    RELEASE.make()


def tearDownModule() -> None:
    RELEASE.remove()


def elf_files(root: str) -> list[str]:
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        found.append(path)
    return found


class ReleaseCase(VeskTestCase):
    def wait_until_supported(self) -> bool:
        """The self-check hashes the bundle off the main thread; until it
        answers the copy reports itself unsupported."""
        return wait_until(lambda: self.call("veskUpdate", {"operation": "read"})[1].get("supported"), 30)


class UnpackedReleaseTest(ReleaseCase):
    @classmethod
    def app_binary(cls) -> str | None:
        return os.path.join(RELEASE.app, "bin", "vesk")

    def test_starts_and_serves_its_web_app(self):
        self.wait_for(READY, timeout=60)
        with open(os.path.join(RELEASE.app, "share", "vesk", "info.json")) as f:
            version = json.load(f)["CFBundleShortVersionString"]
        self.assertEqual(self.wait_for("window.__VESK_VERSION__"), version)
        # The page's own scripts came from the unpacked bundle.
        self.assertTrue(self.wait_for("typeof VeskUI === 'object' && typeof vesk === 'object'", timeout=30))
        status = self.js_async("fetch('vesk://app/index.html').then(r => arguments[0](r.status), "
                               "e => arguments[0](String(e)))")
        self.assertEqual(status, 200)
        # The stripped, signed copy passes its own check: self-update is on.
        self.assertTrue(self.wait_until_supported(), "the release failed its own check")
        kind, state = self.call("veskUpdate", {"operation": "read"})
        self.assertEqual((kind, state["supported"], state["installable"]), ("value", True, True), state)

    def test_nothing_points_into_the_build_tree(self):
        elves = elf_files(RELEASE.app)
        self.assertIn(os.path.join(RELEASE.app, "bin", "vesk"), elves)
        for path in elves:
            with self.subTest(os.path.relpath(path, RELEASE.app)):
                ldd = run("ldd", path)
                self.assertNotIn("not found", ldd)
                for tree in (SOURCE, BUILD):
                    self.assertNotIn(tree, ldd)
                dynamic = run("readelf", "-d", path)
                for line in dynamic.splitlines():
                    if "(RPATH)" in line or "(RUNPATH)" in line:
                        self.assertIn("[$ORIGIN", line)
        for folder, _, files in os.walk(RELEASE.app):
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    data = f.read()
                for tree in (SOURCE, BUILD):
                    self.assertNotIn(tree.encode(), data, os.path.join(folder, name))

    def test_archive_is_the_signed_bundle_its_feed_entry_describes(self):
        self.assertEqual(self.entry_field("size"), os.path.getsize(RELEASE.archive))
        self.assertEqual(self.entry_field("sha256"), run("sha256sum", RELEASE.archive).split()[0])
        listing = run("tar", "--zstd", "-tf", RELEASE.archive).split()
        # The signed list comes first, then bin/vesk, lib/vesk and share/vesk only.
        self.assertEqual(listing[:2], ["share/vesk/manifest.json", "share/vesk/manifest.sig"])
        self.assertEqual({p.split("/")[0] for p in listing}, {"bin", "lib", "share"})
        # Every file the archive holds is in the signed list, with its digest.
        with open(os.path.join(RELEASE.app, "share", "vesk", "manifest.json")) as f:
            listed = {e["path"]: e for e in json.load(f)["files"]}
        for path in listing[2:]:
            self.assertIn(path.rstrip("/"), listed)
        vesk = listed["bin/vesk"]
        self.assertEqual(vesk["sha256"], run("sha256sum", os.path.join(RELEASE.app, "bin", "vesk")).split()[0])
        self.assertEqual(vesk["mode"] & 0o111, 0o111)

    def entry_field(self, name: str):
        return RELEASE.entry[name]


class MovedAndRenamedTest(ReleaseCase):
    """The folder moved elsewhere under a new name with a space in it."""

    moved = ""

    @classmethod
    def setUpClass(cls) -> None:
        cls.moved = os.path.join(RELEASE.dir, "elsewhere", "deeper", "Vesk Beta")
        os.makedirs(os.path.dirname(cls.moved))
        shutil.copytree(RELEASE.app, cls.moved, symlinks=True)
        super().setUpClass()

    @classmethod
    def app_binary(cls) -> str | None:
        return os.path.join(cls.moved, "bin", "vesk")

    def test_starts_and_can_replace_itself(self):
        self.wait_for(READY, timeout=60)
        kind, state = self.call("veskUpdate", {"operation": "read"})
        self.assertEqual(kind, "value", state)
        self.assertTrue(self.wait_until_supported(), "the moved copy failed its own check")
        kind, state = self.call("veskUpdate", {"operation": "read"})
        self.assertTrue(state["installable"], state)


class ReadOnlyTest(ReleaseCase):
    """The folder on a read-only mount (a private mount namespace of the
    test's own), where even root cannot write."""

    wrapper = ""

    @classmethod
    def setUpClass(cls) -> None:
        cls.wrapper = os.path.join(RELEASE.dir, "vesk-read-only")
        unshare = "unshare -m" if os.geteuid() == 0 else "unshare -rm"
        with open(cls.wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    f"exec {unshare} --propagation private /bin/sh -c "
                    "'mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                    "exec \"$1/bin/vesk\" \"$@\"' sh "
                    f"'{RELEASE.app}' \"$@\"\n")
        os.chmod(cls.wrapper, 0o755)
        super().setUpClass()

    @classmethod
    def app_binary(cls) -> str | None:
        return cls.wrapper

    def test_starts_and_reports_that_it_cannot_install(self):
        self.wait_for(READY, timeout=60)
        kind, state = self.call("veskUpdate", {"operation": "read"})
        self.assertEqual(kind, "value", state)
        self.assertTrue(self.wait_until_supported(), "the read-only copy failed its own check")
        kind, state = self.call("veskUpdate", {"operation": "read"})
        self.assertFalse(state["installable"], state)



class InstalledUnderUsrTest(VeskTestCase):
    """The copy `cmake --install` (and so the Debian package) puts under /usr
    belongs to the package manager: it never updates itself. The test installs
    it into /usr/local inside a private mount namespace (a tmpfs there)."""

    wrapper = ""

    @classmethod
    def setUpClass(cls) -> None:
        # Inside the namespace: install, then configure the copy with the
        # release key as a release build is, so only the install itself can
        # keep self-update off.
        inside = os.path.join(RELEASE.dir, "install-under-usr")
        with open(inside, "w") as f:
            f.write("#!/bin/sh\nset -e\n"
                    "mount -t tmpfs tmpfs /usr/local\n"
                    f"cmake --install '{BUILD}' --prefix /usr/local >/dev/null\n"
                    "python3 -c 'import json, sys; p = sys.argv[1]; d = json.load(open(p)); "
                    "d[\"VeskUpdatePublicKey\"] = sys.argv[2]; json.dump(d, open(p, \"w\"))' "
                    f"/usr/local/share/vesk/info.json '{RELEASE.public_key}'\n"
                    "exec /usr/local/bin/vesk \"$@\"\n")
        os.chmod(inside, 0o755)
        cls.wrapper = os.path.join(RELEASE.dir, "vesk-under-usr")
        unshare = "unshare -m" if os.geteuid() == 0 else "unshare -rm"
        with open(cls.wrapper, "w") as f:
            f.write(f"#!/bin/sh\nexec {unshare} --propagation private '{inside}' \"$@\"\n")
        os.chmod(cls.wrapper, 0o755)
        super().setUpClass()

    @classmethod
    def app_binary(cls) -> str | None:
        return cls.wrapper

    def test_starts_and_never_updates_itself(self):
        self.wait_for(READY, timeout=60)
        self.assertTrue(self.wait_for("typeof VeskUI === 'object'", timeout=30))
        kind, state = self.call("veskUpdate", {"operation": "check"})
        self.assertEqual(kind, "value", state)
        self.assertEqual((state["supported"], state["installable"], state["phase"]), (False, False, "idle"))
        # The copy that ran was the release-configured one under /usr.
        pids = [p for p in os.listdir("/proc") if p.isdigit() and self.exe_of(p) == "/usr/local/bin/vesk"]
        self.assertTrue(pids)
        resources = f"/proc/{pids[0]}/root/usr/local/share/vesk"
        with open(os.path.join(resources, "info.json")) as f:
            self.assertEqual(json.load(f)["VeskUpdatePublicKey"], RELEASE.public_key)
        self.assertFalse(os.path.exists(os.path.join(resources, "manifest.json")))

    @staticmethod
    def exe_of(pid: str) -> str:
        try:
            return os.readlink(f"/proc/{pid}/exe")
        except OSError:
            return ""


if __name__ == "__main__":
    unittest.main()
