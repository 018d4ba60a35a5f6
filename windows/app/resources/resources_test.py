#!/usr/bin/python3
"""Reads the resources back from the built quorvane.exe: the icon group's
sizes, the version information and the embedded manifest.

    resources_test.py QUORVANE_EXE VERSION
"""
import re
import sys
import unittest

import pefile

EXE, VERSION = sys.argv[1], sys.argv[2]
LANG_INDONESIAN = 0x0421
CP_UNICODE = 1200


def resources(pe, type_id):
    """(id, lang, bytes) of every resource of one type."""
    out = []
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if t.id != type_id:
            continue
        for name in t.directory.entries:
            for lang in name.directory.entries:
                d = lang.data.struct
                out.append((name.id, lang.id, pe.get_data(d.OffsetToData, d.Size)))
    return out


class Resources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)

    def test_icon_group_holds_every_size(self):
        groups = resources(self.pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
        self.assertEqual(len(groups), 1)
        data = groups[0][2]
        count = int.from_bytes(data[4:6], "little")
        sizes = sorted((data[6 + 14 * i] or 256) for i in range(count))
        self.assertEqual(sizes, [16, 20, 24, 32, 40, 48, 64, 256])
        icons = resources(self.pe, pefile.RESOURCE_TYPE["RT_ICON"])
        self.assertEqual(len(icons), count)
        big = [d for (_, _, d) in icons if d.startswith(b"\x89PNG")]
        self.assertEqual(len(big), 1, "the 256 px image is a PNG")

    def test_version_information(self):
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        parts = [int(p) for p in VERSION.split(".")] + [0]
        want = (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), want)
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), want)
        tables = [t for fi in self.pe.FileInfo[0] if fi.Key == b"StringFileInfo" for t in fi.StringTable]
        self.assertEqual(len(tables), 1)
        self.assertEqual(tables[0].LangID.lower(), b"042104b0")
        strings = {k.decode(): v.decode() for k, v in tables[0].entries.items()}
        self.assertEqual(strings["FileVersion"], VERSION)
        self.assertEqual(strings["ProductVersion"], VERSION)
        self.assertEqual(strings["ProductName"], "Quorvane")
        self.assertEqual(strings["FileDescription"], "Quorvane \u2014 kendalikan PC ini dari Mac")
        self.assertEqual(strings["OriginalFilename"], "quorvane.exe")
        self.assertEqual(strings["InternalName"], "quorvane")
        self.assertTrue(strings["CompanyName"])
        self.assertIn("\u00a9", strings["LegalCopyright"])
        translations = [v for fi in self.pe.FileInfo[0] if fi.Key == b"VarFileInfo" for v in fi.Var]
        self.assertEqual(translations[0].entry[b"Translation"], "0x0421 0x04b0")

    def test_manifest(self):
        manifests = resources(self.pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
        self.assertEqual([m[0] for m in manifests], [1], "one manifest, the process's own")
        text = manifests[0][2].decode("utf-8")
        self.assertIn('level="asInvoker"', text)
        self.assertRegex(text, r"<dpiAwareness[^>]*>PerMonitorV2, PerMonitor</dpiAwareness>")
        self.assertRegex(text, r"<dpiAware[^>]*>true/pm</dpiAware>")
        self.assertRegex(text, r'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"')
        self.assertEqual(
            sorted(re.findall(r'supportedOS Id="\{([0-9a-f-]+)\}"', text)),
            sorted(["35138b9a-5d96-4fbd-8e2d-a2440225f93a", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
                    "1f676c76-80e1-4239-95bb-83d0f6d0da78", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"]))
        self.assertNotIn("<activeCodePage", text)

    def test_resources_are_indonesian(self):
        for type_name in ("RT_GROUP_ICON", "RT_VERSION"):
            for _, lang, _ in resources(self.pe, pefile.RESOURCE_TYPE[type_name]):
                self.assertEqual(lang, LANG_INDONESIAN, type_name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
