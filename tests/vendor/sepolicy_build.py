"""Compiles a vendor policy directory together with a platform policy, as a device build does.

The platform tree is AOSP's system/sepolicy (flagging, public, private, reqd_mask, vendor). Its
sources are joined by m4 in the build's order of file names, each name taken from every directory
in turn, and compiled with Debian's checkpolicy and secilc.
"""
import glob
import os
import subprocess

POLICY_VERSION = "30"

# The order in which the build hands policy sources to m4.
ORDER = ["security_classes", "initial_sids", "access_vectors", "global_macros", "neverallow_macros",
         "mls_macros", "mls_decl", "mls", "policy_capabilities", "te_macros", "ioctl_defines",
         "ioctl_macros", "attributes", "*.te", "roles_decl", "roles", "users", "initial_sid_contexts",
         "fs_use", "genfs_contexts", "port_contexts"]

# Board API level of the platform's own vendor build; the full build checks every neverallow as
# for the newest board.
BOARD_API_LEVEL = {"android14": "34", "android15": "202404"}
FULL_API_LEVEL = "1000000"


def m4_defines(variant, api_level):
    defines = {
        "mls_num_sens": "1", "mls_num_cats": "1024", "target_arch": "arm", "target_with_asan": "false",
        "target_with_dexpreopt": "true", "target_with_native_coverage": "false",
        "target_build_variant": variant, "target_full_treble": "true", "target_compatible_property": "true",
        "target_treble_sysprop_neverallow": "true", "target_enforce_sysprop_owner": "true",
        "target_exclude_build_test": "false", "target_requires_insecure_execmem_for_swiftshader": "false",
        "target_enforce_debugfs_restriction": "true", "target_recovery": "false",
        "target_board_api_level": api_level,
    }
    return [f"-D{k}={v}" for k, v in defines.items()]


def followed(path):
    """A symbolic link checked out as a text file (git without symlinks) holds its target's path."""
    if os.path.getsize(path) < 256:
        text = open(path).read().strip()
        if text.startswith("../") and "\n" not in text:
            target = os.path.normpath(os.path.join(os.path.dirname(path), text))
            if os.path.isfile(target):
                return target
    return path


def sources(dirs):
    out = []
    for name in ORDER:
        for d in dirs:
            out.extend(followed(p) for p in sorted(glob.glob(os.path.join(d, name))))
    return out


def platform_name(platform):
    """android14 or android15, from the folder name system-sepolicy-androidNN."""
    base = os.path.basename(os.path.normpath(platform))
    return base.replace("system-sepolicy-", "")


class Failure(Exception):
    pass


def run(cmd, what, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    proc = subprocess.run(cmd, stderr=subprocess.PIPE, text=True, **kw)
    if proc.returncode != 0:
        text = (proc.stderr + (proc.stdout or "")).strip()
        raise Failure(f"{what}: {cmd[0]} failed (exit {proc.returncode}):\n{text}")
    return proc


def expand(dirs, variant, api_level, out):
    with open(out, "w") as f:
        run(["m4", "--fatal-warnings", *m4_defines(variant, api_level), "-s", *sources(dirs)],
            f"m4 of {out}", stdout=f)
    return out


class Build:
    """Every compilation of one platform with the given vendor directories (the board's and ours)."""

    def __init__(self, platform, vendor_dirs, work):
        self.platform = platform
        self.vendor_dirs = list(vendor_dirs)
        self.work = work
        self.name = platform_name(platform)
        os.makedirs(work, exist_ok=True)

    def dirs(self, *names):
        return [os.path.join(self.platform, n) for n in names] + self.vendor_dirs

    def path(self, name):
        return os.path.join(self.work, name)

    def vendor_scope(self):
        """Only public names are visible to vendor policy: a private type used here fails."""
        conf = expand(self.dirs("flagging", "public", "reqd_mask", "vendor"), "user",
                      BOARD_API_LEVEL.get(self.name, FULL_API_LEVEL), self.path("vendor_scope.conf"))
        run(["checkpolicy", "-C", "-M", "-c", POLICY_VERSION, "-o", self.path("vendor_scope.cil"), conf],
            f"{self.name} vendor-scope policy")

    def full(self, variant):
        """The whole policy with every neverallow; returns the binary policy."""
        conf = expand(self.dirs("flagging", "public", "private", "vendor"), variant, FULL_API_LEVEL,
                      self.path(f"full_{variant}.conf"))
        binary = self.path(f"policy_{variant}.{POLICY_VERSION}")
        run(["checkpolicy", "-M", "-c", POLICY_VERSION, "-o", binary, conf], f"{self.name} {variant} policy")
        cil = self.path(f"full_{variant}.cil")
        run(["checkpolicy", "-C", "-M", "-c", POLICY_VERSION, "-o", cil, conf], f"{self.name} {variant} policy to CIL")
        run(["secilc", "-m", "-M", "true", "-G", "-c", POLICY_VERSION, "-o", self.path(f"secilc_{variant}.bin"),
             "-f", os.devnull, cil], f"{self.name} {variant} policy through secilc")
        return binary

    def all(self):
        """Returns the userdebug binary policy (the one with the most rules) after every build passed."""
        self.vendor_scope()
        self.full("user")
        return self.full("userdebug")
