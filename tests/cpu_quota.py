"""A CPU quota of a test's own: a fresh cgroup at the top of whichever
hierarchy holds the cpu controller, for the tests of the available count."""
import os


def quota_cgroup(quota, period):
    """A fresh child cgroup with a CPU quota, in whichever hierarchy holds the
    cpu controller; its path, or the reason it cannot be made."""
    if os.geteuid() != 0:
        return "making a cgroup needs root"
    name = "ombrix-test-%d" % os.getpid()
    with open("/proc/self/mountinfo") as f:
        mounts = [line.split(" - ")[0].split()[4:5] + line.split(" - ")[1].split() for line in f]
    for point, fstype, _, options in ((m[0], m[1], m[2], m[3]) for m in mounts if len(m) >= 4):
        try:
            if fstype == "cgroup" and "cpu" in options.split(","):
                path = os.path.join(point, name)
                os.mkdir(path)
                with open(os.path.join(path, "cpu.cfs_period_us"), "w") as f:
                    f.write(str(period))
                with open(os.path.join(path, "cpu.cfs_quota_us"), "w") as f:
                    f.write(str(quota))
                return path
        except OSError as e:
            return "cannot make a v1 cpu cgroup: %s" % e
    for point, fstype, _, _ in ((m[0], m[1], m[2], m[3]) for m in mounts if len(m) >= 4):
        if fstype != "cgroup2":
            continue
        try:
            with open(os.path.join(point, "cgroup.subtree_control")) as f:
                if "cpu" not in f.read().split():
                    continue
            path = os.path.join(point, name)
            os.mkdir(path)
            with open(os.path.join(path, "cpu.max"), "w") as f:
                f.write("%d %d" % (quota, period))
            return path
        except OSError as e:
            return "cannot make a v2 cpu cgroup: %s" % e
    return "no cgroup hierarchy holds the cpu controller"
