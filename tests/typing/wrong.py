"""Wrong uses that mypy --strict must reject, one a line (the test counts them)."""
import ombrix

x: str = ombrix.has_feature("sse2")
n: str = ombrix.report()["l2_kb"]
f: int = ombrix.report()["features"]
ombrix.has_feature(5)
ombrix.report()["no_such_field"]
lv: int = ombrix.level()
m: bool = ombrix.march()
c: str = ombrix.caches()[0].cpus
k: str = ombrix.topology()[0].kind
