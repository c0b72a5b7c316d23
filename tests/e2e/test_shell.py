"""The shell end to end: globals, the bridge's trust rules, the asset scheme,
the navigation policy and profiles."""

import unittest

from vesk_e2e import VeskTestCase


class ShellTest(VeskTestCase):
    def setUp(self):
        self.wait_for("document.readyState === 'complete' && location.href.startsWith('vesk://app/')", timeout=30)

    def test_globals_exist_before_the_page_scripts(self):
        # The page's first script records what it saw while the document was parsed.
        self.assertEqual(self.js("return document.documentElement.dataset.desktop"), "true")
        globals_ = self.js("""return {desktop: window.__VESK_DESKTOP__, version: window.__VESK_VERSION__,
            device: window.__VESK_DEVICE__, system: window.__VESK_SYSTEM__, languages: window.__VESK_LANGUAGES__}""")
        self.assertIs(globals_["desktop"], True)
        self.assertRegex(globals_["version"], r"^\d+\.\d+\.\d+$")
        self.assertIsInstance(globals_["device"]["name"], str)
        self.assertTrue(globals_["device"]["name"])
        self.assertRegex(globals_["system"], r"^Linux \d+\.\d+\.\d+$")
        self.assertIsInstance(globals_["languages"], list)

    def test_globals_and_bridge_exist_at_every_address_of_the_app(self):
        try:
            for address in ["vesk://app", "vesk://app?x=1", "vesk://app#/quick", "vesk://app/?q#/settings"]:
                with self.subTest(address=address):
                    self.wd.navigate(address)
                    self.wait_for("document.readyState === 'complete'", timeout=30)
                    self.assertEqual(self.js("return [window.__VESK_DESKTOP__, typeof window.__VESK_LANGUAGES__,"
                                             " typeof window.webkit]"), [True, "object", "object"])
                    self.assertEqual(self.call("veskReport", {"operation": "discard"}), ("value", True))
        finally:
            self.wd.navigate("vesk://app/")

    def test_malformed_bodies_get_the_fixed_error(self):
        for body in [{"operation": 1}, {"operation": "read", "nested": {}}, [1, 2], "text", None]:
            with self.subTest(body=body):
                self.assertEqual(self.call("veskCredentials", body), ("error", "Untrusted credential request"))
        self.assertEqual(self.call("veskUpdate", {"operation": True}), ("error", "Untrusted credential request"))

    def test_embedded_frame_cannot_post(self):
        result = self.js_async("""
            const done = arguments[arguments.length - 1];
            const f = document.createElement('iframe');
            f.src = 'vesk://app/#/quick';
            f.onload = () => {
              const w = f.contentWindow;
              let posted = 'posted';
              try { w.eval("window.webkit.messageHandlers.veskCredentials.postMessage({operation: 'read'})"); }
              catch (e) { posted = 'refused'; }
              done({type: typeof w.webkit, posted, own: typeof window.webkit});
              f.remove();
            };
            document.body.append(f);""")
        self.assertEqual(result, {"type": "undefined", "posted": "refused", "own": "object"})

    def test_paths_that_climb_out_of_the_web_root_fail(self):
        # info.json sits right beside the web folder in the bundle.
        for path in ["../info.json", "%2e%2e/info.json", "js/../../info.json"]:
            with self.subTest(path=path):
                outcome = self.js_async("""
                    const done = arguments[arguments.length - 1];
                    fetch('vesk://app/' + arguments[0]).then(r => r.text()).then(t => done('served ' + t.length),
                                                                          () => done('failed'));""", path)
                self.assertEqual(outcome, "failed")
        served = self.js_async("""
            const done = arguments[arguments.length - 1];
            fetch('vesk://app/js/bridge.js').then(r => r.text()).then(t => done(t.length), () => done(-1));""")
        self.assertGreater(served, 0)

    def test_an_unencrypted_link_does_nothing(self):
        self.js("""const a = document.createElement('a'); a.id = 'plain'; a.href = 'http://example.com/';
                   a.textContent = 'plain link'; document.body.prepend(a);
                   window.__still_here = true;""")
        self.wd.click(self.wd.find_element("#plain"))
        self.wait_for("document.readyState === 'complete'")
        self.assertEqual(self.js("return [location.href, window.__still_here]"), ["vesk://app/", True])

    def test_new_window_requests_never_open_a_view(self):
        self.assertIsNone(self.js("return window.open('vesk://app/#/quick')"))
        self.assertEqual(len(self.wd.window_handles()), 1)


class ProfileTest(VeskTestCase):
    extra_args = ("--vesk-profile", "alpha")

    def _storage(self):
        self.wait_for("document.readyState === 'complete' && location.href.startsWith('vesk://app/')", timeout=30)
        return self.js("return localStorage.getItem('marker')")

    def test_profiles_keep_separate_site_data(self):
        self.assertIsNone(self._storage())
        self.js("localStorage.setItem('marker', 'alpha')")
        self.restart_app(["--vesk-profile", "beta"])
        self.assertIsNone(self._storage())
        self.js("localStorage.setItem('marker', 'beta')")
        self.restart_app(["--vesk-profile", "alpha"])
        self.assertEqual(self._storage(), "alpha")
        self.restart_app([])
        self.assertIsNone(self._storage())


if __name__ == "__main__":
    unittest.main()
