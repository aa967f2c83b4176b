"""The report's shape, for type checkers and for code that wants it at run
time (``ombrix.Report``, loaded on first use so that ``import ombrix`` need
not import typing)."""

from typing import List, TypedDict


class Report(TypedDict):
    """The seventeen fields of the report, in the library's order."""

    vendor: str
    brand: str
    family: int
    model: int
    stepping: int
    physical_cores: int
    logical_cores: int
    l1d_kb: int
    l1i_kb: int
    l2_kb: int
    l3_kb: int
    base_mhz: int
    max_mhz: int
    current_mhz: int
    features: List[str]
    hypervisor: int
    x64: int
