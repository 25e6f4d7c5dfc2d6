#!/usr/bin/python3
"""scripts/bootstrap.sh against a fake dpkg-query, dpkg, apt-get and id on PATH.

The fake package database answers as dpkg-query does on a machine with armhf
added: a name without an architecture matches every installed architecture
and prints one status for each.
"""
import os
import re
import stat
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
BOOTSTRAP = os.path.join(SOURCE_DIR, 'scripts', 'bootstrap.sh')

# FAKE_MISSING: names (optionally name:arch) that are not installed; FAKE_ALL:
# names that are Architecture: all; every other name is installed for amd64 and armhf.
FAKE_DPKG_QUERY = r'''#!/usr/bin/python3
import os, sys
missing = set(os.environ.get('FAKE_MISSING', '').split())
arch_all = set(os.environ.get('FAKE_ALL', '').split())
args = sys.argv[1:]
fmt, patterns = '${Package}\t${Version}\n', []
i = 0
while i < len(args):
    a = args[i]
    if a in ('-W', '--show'):
        pass
    elif a.startswith('-f='):
        fmt = a[3:]
    elif a.startswith('--showformat='):
        fmt = a[len('--showformat='):]
    elif a in ('-f', '--showformat'):
        i += 1
        fmt = args[i]
    else:
        patterns.append(a)
    i += 1
fmt = fmt.replace('\\n', '\n').replace('\\t', '\t')
rc = 0
for pattern in patterns:
    name, _, arch = pattern.partition(':')
    archs = ['all'] if name in arch_all else ['amd64', 'armhf']
    found = [a for a in archs if (not arch or a == arch) and name not in missing and name + ':' + a not in missing]
    if not found:
        sys.stderr.write('dpkg-query: no packages found matching %s\n' % pattern)
        rc = 1
    for a in found:
        shown = name if a in ('amd64', 'all') else name + ':' + a
        sys.stdout.write(fmt.replace('${Status}', 'install ok installed').replace('${binary:Package}', shown)
                         .replace('${Package}', name).replace('${Architecture}', a))
sys.exit(rc)
'''
FAKE_DPKG = '''#!/bin/sh
case "$1" in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) [ -z "$FAKE_FOREIGN" ] || echo "$FAKE_FOREIGN" ;;
  *) echo "$@" >>"$FAKE_LOG" ;;
esac
'''
FAKE_APT = '''#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
'''
FAKE_ID = '''#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID" && exit 0
exec /usr/bin/id "$@"
'''
ARCH_ALL = 'python3-numpy nlohmann-json3-dev libcli11-dev pybind11-dev libeigen3-dev crossbuild-essential-armhf'
ALL_PROFILES = ['base', 'demo', 'bench', 'asan', 'tsan', 'fuzz', 'systest', 'armhf', 'android', 'android-armhf']


def make_profiles():
    """The profile lists the Makefile's targets pass to the bootstrap."""
    with open(os.path.join(SOURCE_DIR, 'Makefile')) as f:
        text = f.read()
    lists = [m.group(1).strip() for m in re.finditer(r'\$\(BOOTSTRAP\)([^\n]*)', text)]
    lists += [m.group(1).strip() for m in re.finditer(r'BUILD_PROFILES \??= ([^\n]*)', text)]
    return sorted({line for line in lists if '$(' not in line})


class Bootstrap(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.bin = os.path.join(self.tmp.name, 'bin')
        os.mkdir(self.bin)
        for name, text in (('dpkg-query', FAKE_DPKG_QUERY), ('dpkg', FAKE_DPKG), ('apt-get', FAKE_APT),
                           ('id', FAKE_ID)):
            path = os.path.join(self.bin, name)
            with open(path, 'w') as f:
                f.write(text)
            os.chmod(path, stat.S_IRWXU)
        self.log = os.path.join(self.tmp.name, 'log')
        open(self.log, 'w').close()

    def tearDown(self):
        self.tmp.cleanup()

    def run_bootstrap(self, profiles, uid, missing='', foreign='armhf'):
        env = dict(os.environ, PATH=self.bin + ':/usr/bin:/bin', FAKE_LOG=self.log, FAKE_UID=str(uid),
                   FAKE_MISSING=missing, FAKE_ALL=ARCH_ALL, FAKE_FOREIGN=foreign)
        result = subprocess.run(['bash', BOOTSTRAP] + profiles, env=env, capture_output=True, text=True,
                                timeout=60)
        with open(self.log) as f:
            return result, f.read()

    def test_nothing_missing_starts_every_make_target_without_apt(self):
        profiles = make_profiles()
        self.assertIn('base', profiles)
        for uid in (0, 1000):
            for line in profiles:
                # As root the armhf profiles would register qemu with the real binfmt_misc.
                if uid == 0 and 'armhf' in line:
                    continue
                with self.subTest(uid=uid, profiles=line):
                    result, log = self.run_bootstrap(line.split(), uid)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertNotIn('Missing', result.stderr)
                    self.assertEqual(log, '')

    def test_every_profile_at_once_as_user(self):
        result, log = self.run_bootstrap(ALL_PROFILES, 1000)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn('Missing', result.stderr)
        self.assertEqual(log, '')

    def test_missing_package_as_user_prints_the_one_command(self):
        cases = [
            ('libunwind-dev', ['base'], 'libunwind-dev'),
            # Installed for armhf only: the native build still lacks it.
            ('libtinyxml2-dev:amd64', ['base'], 'libtinyxml2-dev'),
            ('libtinyxml2-dev:armhf', ['base', 'armhf'], 'libtinyxml2-dev:armhf'),
            ('libceres-dev gnuplot-nox', ['base', 'demo'], 'libceres-dev gnuplot-nox'),
        ]
        for missing, profiles, expected in cases:
            with self.subTest(missing=missing):
                result, log = self.run_bootstrap(profiles, 1000, missing)
                self.assertEqual(result.returncode, 1)
                commands = [l.strip() for l in result.stderr.splitlines() if 'apt-get' in l]
                self.assertEqual(commands, ['apt-get update && apt-get install -y ' + expected])
                self.assertEqual(log, '')

    def test_armhf_not_yet_added_comes_first_in_the_command(self):
        result, log = self.run_bootstrap(['base', 'armhf'], 1000, 'libc6:armhf', foreign='')
        self.assertEqual(result.returncode, 1)
        self.assertIn('  dpkg --add-architecture armhf && apt-get update && apt-get install -y libc6:armhf\n',
                      result.stderr)
        self.assertEqual(log, '')

    def test_missing_package_as_root_installs_only_it(self):
        result, log = self.run_bootstrap(['base', 'systest', 'systest'], 0, 'libgmock-dev strace')
        self.assertEqual(result.returncode, 0, result.stderr)
        installs = [l for l in log.splitlines() if ' install ' in l]
        self.assertEqual(len(installs), 1, log)
        self.assertEqual(installs[0].split()[-2:], ['libgmock-dev', 'strace'])


if __name__ == '__main__':
    unittest.main()
