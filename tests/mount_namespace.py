"""How this machine lets a test make a private mount namespace, for the tests
that bind a file of their own over /proc/cpuinfo."""
import subprocess


def namespace_command():
    """unshare -m as root; a user namespace where an ordinary user may make one."""
    tried = []
    for prefix in (["unshare", "-m"], ["unshare", "-U", "-r", "-m"]):
        try:
            r = subprocess.run(prefix + ["sh", "-c", "mount -t tmpfs none /mnt"], capture_output=True, text=True)
        except OSError as e:
            tried.append("%s: %s" % (" ".join(prefix), e))
            continue
        if r.returncode == 0:
            return prefix, ""
        tried.append("%s: %s" % (" ".join(prefix), r.stderr.strip() or "exit %d" % r.returncode))
    return None, "; ".join(tried)
