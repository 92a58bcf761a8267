#!/usr/bin/python3
"""Reads the firewall rules the package installs with the firewall tools' own parsers.

    check_firewall_rules.py FIREWALLD_SERVICE_XML UFW_PROFILE PORT

firewalld's service reader and ufw's profile checks are the code behind
`firewall-cmd --add-service` and `ufw allow`; a file they refuse would make those commands
fail on the user's machine. Each file must name the TCP port and multicast DNS. A broken
copy of each must be refused too, so that a reader that accepts anything cannot pass.
"""
import gettext
import os
import shutil
import sys
import tempfile

# ufw's modules expect gettext's _() to be installed, as its command does.
gettext.install("ufw")

from firewall.core.io.service import service_reader  # noqa: E402
import ufw.applications  # noqa: E402


def read_firewalld(path):
    service = service_reader(os.path.basename(path), os.path.dirname(path))
    return service.ports, service.includes


def read_ufw(path):
    folder = tempfile.mkdtemp()
    try:
        shutil.copy(path, os.path.join(folder, "vellumtide"))
        profiles = ufw.applications.get_profiles(folder)
    finally:
        shutil.rmtree(folder)
    if "Vellumtide" not in profiles:
        raise ValueError("ufw does not accept the profile")
    profile = profiles["Vellumtide"]
    ufw.applications.verify_profile("Vellumtide", profile)
    return ufw.applications.get_ports(profile)


def refused(reader, path, damage):
    folder = tempfile.mkdtemp()
    try:
        broken = os.path.join(folder, os.path.basename(path))
        with open(path, encoding="utf-8") as source:
            text = damage(source.read())
        with open(broken, "w", encoding="utf-8") as target:
            target.write(text)
        try:
            reader(broken)
        except Exception:  # the tools' parsers raise their own error types
            return True
        return False
    finally:
        shutil.rmtree(folder)


def main():
    xml_path, ufw_path, port = sys.argv[1], sys.argv[2], sys.argv[3]
    failures = []

    ports, includes = read_firewalld(xml_path)
    if (port, "tcp") not in ports:
        failures.append(f"firewalld service opens {ports}, not {port}/tcp")
    if "mdns" not in includes:
        failures.append(f"firewalld service includes {includes}, not mdns")

    ufw_ports = read_ufw(ufw_path)
    for wanted in (f"{port}/tcp", "5353/udp"):
        if wanted not in ufw_ports:
            failures.append(f"ufw profile opens {ufw_ports}, not {wanted}")

    if not refused(read_firewalld, xml_path, lambda t: t.replace(port, "99999")):
        failures.append("firewalld's reader accepted port 99999")
    if not refused(read_ufw, ufw_path, lambda t: t.replace(f"{port}/tcp", "port/tcp")):
        failures.append("ufw accepted a port that is not a number")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("firewall rules: accepted by firewalld and ufw, both open the port and mDNS")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
