#!/usr/bin/env python3
"""Captures one page through the Velloc automation object.

Register the library once first (velloc_automation.py must be beside this script or on PYTHONPATH):
    python3 python/example_capture.py --register build/libvelloc.so
    python3 python/example_capture.py https://example.org/ shot.png
"""

import sys

import velloc_automation


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--register":
        velloc_automation.register(arguments[1])
        print("registered", arguments[1])
        return 0
    if len(arguments) not in (1, 2):
        print(__doc__, file=sys.stderr)
        return 2
    url = arguments[0]
    output = arguments[1] if len(arguments) == 2 else "shot.png"
    with velloc_automation.CreateObject("Velloc (IE)") as velloc:
        velloc.DllInit("", 0)
        handle = velloc.Create()
        try:
            velloc.SetOutputPath(handle, output)
            velloc.SetPageTimeout(handle, 60)
            velloc.SetBrowserWidth(handle, 1280)
            if velloc.Open(handle, url):
                print("%s: %s (HTTP %d)" % (velloc.GetImageFilename(handle), velloc.GetTitle(handle),
                                            velloc.GetHttpCode(handle)))
                ok = True
            else:
                print("failed: %s" % velloc.GetError(handle), file=sys.stderr)
                ok = False
        finally:
            velloc.Destroy(handle)
            velloc.DllUninit()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
