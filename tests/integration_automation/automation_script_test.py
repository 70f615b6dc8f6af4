"""Drives the automation object from Python through the script host, as a script would.

Run by automation_script_test.cpp, which serves the pages and passes in the environment:
VELLOC_LIBRARY (the library file), VELLOC_TEST_URL (a page on 127.0.0.1), VELLOC_TEST_OUTPUT (a folder
for images) and XDG_CONFIG_HOME (a scratch folder, so the user's registry is never touched).
"""

import os
import struct
import sys
import unittest

import velloc_automation

E_INVALIDARG = 0x80070057
S_OK = 0
S_FALSE = 1

LIBRARY = os.environ["VELLOC_LIBRARY"]
URL = os.environ["VELLOC_TEST_URL"]
OUTPUT = os.environ["VELLOC_TEST_OUTPUT"]


def png_size(path):
    with open(path, "rb") as image:
        head = image.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG: %r" % head[:8]
    return struct.unpack(">II", head[16:24])


class ScriptHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        velloc_automation.register(LIBRARY)

    @classmethod
    def tearDownClass(cls):
        velloc_automation.unregister(LIBRARY)

    def test_a_script_captures_a_page_by_the_registered_name(self):
        with velloc_automation.CreateObject("Velloc (IE)") as velloc:
            self.assertEqual(velloc.DllInit(os.path.join(OUTPUT, "debug.log"), 0x10002), 1)
            handle = velloc.Create()
            self.assertGreater(handle, 0)
            self.assertEqual(velloc.ValidHandle(handle), 1)
            self.assertEqual(velloc.SetOutputPath(handle, os.path.join(OUTPUT, "page.png")), 1)
            self.assertEqual(velloc.SetBrowserWidth(handle, 800), 1)
            self.assertEqual(velloc.SetPageTimeout(handle, 30), 1)
            self.assertEqual(velloc.GetBrowserWidth(handle), 800)
            self.assertEqual(velloc.Open(handle, URL), 1, velloc.GetError(handle))
            self.assertEqual(velloc.GetTitle(handle), "Velloc example page")
            self.assertEqual(velloc.GetHttpCode(handle), 200)
            image = velloc.GetImageFilename(handle)
            self.assertEqual(image, os.path.join(OUTPUT, "page.png"))
            width, height = png_size(image)
            self.assertEqual(width, 800)
            self.assertGreater(height, 100)
            self.assertEqual(velloc.GetError(handle), "")
            self.assertEqual(velloc.Destroy(handle), 0)
            self.assertEqual(velloc.ValidHandle(handle), 0)
            self.assertEqual(velloc.DllUninit(), 1)

    def test_refused_calls_raise_and_the_process_goes_on(self):
        velloc = velloc_automation.CreateObject("Velloc (IE)")
        velloc.DllInit(os.path.join(OUTPUT, "debug.log"), 0x10002)
        handle = velloc.Create()
        velloc.SetPageTimeout(handle, 30)
        refused = [
            ("dead handle", lambda: velloc.GetTitle(dead)),
            ("made-up handle", lambda: velloc.SetPageTimeout(987654, 5)),
            ("timeout as text", lambda: velloc.SetPageTimeout(handle, "5")),
            ("one argument", lambda: velloc.SetPageTimeout(handle)),
        ]
        dead = velloc.Create()
        velloc.Destroy(dead)
        for what, call in refused:
            with self.assertRaises(velloc_automation.AutomationError, msg=what) as caught:
                call()
            self.assertEqual(caught.exception.hresult, E_INVALIDARG, what)
        self.assertEqual(velloc.GetPageTimeout(handle), 30)
        self.assertEqual(velloc.SetWatermarkPosition(handle, 0.5, 1), 1)
        with self.assertRaises(velloc_automation.AutomationError):
            velloc.NoSuchMethod(handle)
        velloc.Destroy(handle)
        velloc.DllUninit()
        velloc.release()

    def test_the_library_can_be_unloaded_only_after_the_last_release(self):
        velloc = velloc_automation.CreateObject("Velloc (IE)")
        library = velloc.library
        self.assertEqual(library.DllCanUnloadNow(), S_FALSE)
        velloc.release()
        self.assertEqual(library.DllCanUnloadNow(), S_OK)

    def test_an_unregistered_name_is_not_found(self):
        velloc_automation.unregister(LIBRARY)
        try:
            with self.assertRaises(velloc_automation.AutomationError):
                velloc_automation.CreateObject("Velloc (IE)")
        finally:
            velloc_automation.register(LIBRARY)


if __name__ == "__main__":
    unittest.main(verbosity=2)
