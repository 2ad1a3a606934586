#!/usr/bin/python3
"""Reads TALVERO.exe from the Windows release zip and checks the resources it carries: its own
icon (bin/img/icon_quor.ico, as the group Qt's windows plugin names IDI_ICON1), the version
information (product, description, version from the CMake project, copyright) and the
application manifest, element by element.

Run by scripts/test-windows on the zip its end-to-end run built. Debian's python3-pefile lives in
Debian's own interpreter, hence /usr/bin/python3.
Usage: windows_resources_test.py TALVERO-<version>-win64.zip
"""

import re
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

import pefile

REPO = Path(__file__).resolve().parents[2]
RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def project_version():
    """The version in the top CMakeLists.txt's project() call, as (major, minor, patch)."""
    text = (REPO / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*talvero\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", text)
    if not found:
        raise RuntimeError("no project version in CMakeLists.txt")
    return tuple(int(part) for part in found.groups())


def ico_images(data):
    """The images of an .ico file: (width, height, bit count, image bytes) each."""
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    assert kind == 1, "not an icon file"
    images = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width, height, bits, data[offset:offset + size]))
    return images


class WindowsResourcesTest(unittest.TestCase):
    zip_path = None

    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(cls.zip_path) as archive:
            cls.pe = pefile.PE(data=archive.read("TALVERO.exe"))
        cls.version = project_version()

    def resource_type(self, type_id):
        """The entries of one resource type (the directory below the type)."""
        self.assertTrue(hasattr(self.pe, "DIRECTORY_ENTRY_RESOURCE"), "the exe has resources")
        found = [entry for entry in self.pe.DIRECTORY_ENTRY_RESOURCE.entries if entry.id == type_id]
        self.assertEqual(len(found), 1, "one directory of resource type %d" % type_id)
        return found[0].directory.entries

    def only_data(self, entry):
        """The bytes of a resource entry that has one language."""
        languages = entry.directory.entries
        self.assertEqual(len(languages), 1)
        data = languages[0].data.struct
        return self.pe.get_data(data.OffsetToData, data.Size)

    def test_icon_is_the_programs_own(self):
        groups = self.resource_type(RT_GROUP_ICON)
        self.assertEqual([str(group.name) for group in groups], ["IDI_ICON1"])
        group = self.only_data(groups[0])
        _, kind, count = struct.unpack_from("<HHH", group, 0)
        self.assertEqual(kind, 1)
        icons = {entry.id: self.only_data(entry) for entry in self.resource_type(RT_ICON)}
        expected = ico_images((REPO / "bin" / "img" / "icon_quor.ico").read_bytes())
        self.assertEqual(count, len(expected))
        for i, (width, height, bits, image) in enumerate(expected):
            entry_width, entry_height, _, _, _, entry_bits, size, icon_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            self.assertEqual((entry_width, entry_height, entry_bits), (width, height, bits))
            self.assertEqual(size, len(image))
            self.assertEqual(icons[icon_id], image, "the icon's image as in icon_quor.ico")

    def test_version_information(self):
        version_entries = self.resource_type(RT_VERSION)
        self.assertEqual(len(version_entries), 1)
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        major, minor, patch = self.version
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS),
                         (major << 16 | minor, patch << 16))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS),
                         (major << 16 | minor, patch << 16))
        self.assertEqual(fixed.FileType, 1, "VFT_APP")
        strings = {}
        for info in self.pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for table in info.StringTable:
                    self.assertEqual(table.LangID.lower(), b"040904b0", "US English, Unicode")
                    strings.update({key.decode(): value.decode("utf-8")
                                    for key, value in table.entries.items()})
        text_version = "%d.%d.%d" % self.version
        self.assertEqual(strings.get("ProductName"), "TALVERO")
        self.assertEqual(strings.get("ProductVersion"), text_version)
        self.assertEqual(strings.get("FileVersion"), text_version)
        self.assertEqual(strings.get("OriginalFilename"), "TALVERO.exe")
        self.assertTrue(strings.get("FileDescription", "").startswith("TALVERO"), strings)
        self.assertRegex(strings.get("LegalCopyright", ""), r"^Copyright © \d{4} \S")

    def manifest(self):
        """The manifest, resource 1 of RT_MANIFEST, alone of its type: a second one (the
        toolchain's default manifest, say) would be a clash."""
        entries = self.resource_type(RT_MANIFEST)
        self.assertEqual([entry.id for entry in entries], [1])
        return ElementTree.fromstring(self.only_data(entries[0]))

    def one(self, root, path):
        found = root.findall(path)
        self.assertEqual(len(found), 1, path)
        return found[0]

    def test_manifest_identity_and_execution_level(self):
        root = self.manifest()
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        identity = self.one(root, ASM_V1 + "assemblyIdentity")
        self.assertEqual(identity.get("name"), "TALVERO")
        self.assertEqual(identity.get("version"), "%d.%d.%d.0" % self.version)
        level = self.one(root, "%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                         % (ASM_V3, ASM_V3, ASM_V3, ASM_V3))
        self.assertEqual(level.get("level"), "asInvoker")
        self.assertEqual(level.get("uiAccess"), "false")

    def test_manifest_supported_systems(self):
        systems = self.manifest().findall("%scompatibility/%sapplication/%ssupportedOS"
                                          % (COMPATIBILITY, COMPATIBILITY, COMPATIBILITY))
        self.assertEqual(sorted(system.get("Id") for system in systems), sorted(SUPPORTED_OS))

    def test_manifest_common_controls_6(self):
        identity = self.one(self.manifest(), "%sdependency/%sdependentAssembly/%sassemblyIdentity"
                            % (ASM_V1, ASM_V1, ASM_V1))
        self.assertEqual(identity.get("name"), "Microsoft.Windows.Common-Controls")
        self.assertEqual(identity.get("version"), "6.0.0.0")
        self.assertEqual(identity.get("publicKeyToken"), "6595b64144ccf1df")
        self.assertEqual(identity.get("type"), "win32")

    def test_manifest_settings(self):
        settings = self.one(self.manifest(), "%sapplication/%swindowsSettings" % (ASM_V3, ASM_V3))
        self.assertEqual(self.one(settings, SETTINGS_2016 + "longPathAware").text, "true")
        # Per-monitor, as Qt 5.15's windows platform plugin sets it for itself.
        self.assertEqual(self.one(settings, SETTINGS_2005 + "dpiAware").text, "true/pm")
        self.assertEqual(self.one(settings, SETTINGS_2016 + "dpiAwareness").text, "PerMonitor")
        self.assertEqual(len(settings), 3, "nothing else in windowsSettings")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: windows_resources_test.py TALVERO-<version>-win64.zip")
    WindowsResourcesTest.zip_path = sys.argv[1]
    unittest.main(argv=sys.argv[:1] + sys.argv[2:], verbosity=2)
