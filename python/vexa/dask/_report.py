"""The outcome of a transcode: one row per input."""

from __future__ import annotations

import json
import os
from dataclasses import dataclass, field
from typing import Dict, Iterator, List, Optional

OK, SKIPPED, FAILED = "ok", "skipped", "failed"


def row(
    input: str,
    output: Optional[str],
    status: str,
    reason: Optional[str] = None,
    bytes_in: int = 0,
    bytes_out: int = 0,
    seconds: float = 0.0,
) -> Dict[str, object]:
    """A report row, with the keys of the JSON lines and in their order."""
    return {
        "input": input,
        "output": output,
        "status": status,
        "reason": reason,
        "bytes_in": bytes_in,
        "bytes_out": bytes_out,
        "seconds": seconds,
    }


@dataclass
class Report:
    """Every input of a transcode exactly once, as a row: ``input``, ``output``, ``status``
    (``"ok"``, ``"skipped"`` because its output exists, or ``"failed"``), ``reason`` (why it
    failed, or the damage a converted input's decode got past), ``bytes_in``, ``bytes_out`` and
    ``seconds``."""

    rows: List[Dict[str, object]] = field(default_factory=list)

    def __len__(self) -> int:
        return len(self.rows)

    def __iter__(self) -> Iterator[Dict[str, object]]:
        return iter(self.rows)

    def count(self, status: str) -> int:
        return sum(1 for entry in self.rows if entry["status"] == status)

    @property
    def ok(self) -> int:
        return self.count(OK)

    @property
    def skipped(self) -> int:
        return self.count(SKIPPED)

    @property
    def failed(self) -> int:
        return self.count(FAILED)

    def failures(self) -> List[Dict[str, object]]:
        return [entry for entry in self.rows if entry["status"] == FAILED]

    def to_jsonl(self, path: "os.PathLike[str] | str") -> None:
        """Write one JSON object per input, one per line."""
        with open(path, "w", encoding="utf-8") as file:
            for entry in self.rows:
                file.write(json.dumps(entry) + "\n")

    def __str__(self) -> str:
        return (
            f"{len(self)} inputs: {self.ok} converted, {self.skipped} skipped, {self.failed} failed"
        )
