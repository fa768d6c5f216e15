"""The codec behind the vexa package (an extension module); use vexa's functions instead."""

from typing import List, Optional, Sequence, Tuple

import numpy as np

# (status name or None when it succeeded, message, warning)
Outcome = Tuple[Optional[str], str, str]

class DecodeSettings:
    def __init__(
        self,
        mode: int,
        scale_denominator: int,
        min_width: int,
        min_height: int,
        region: Tuple[int, int, int, int],
        apply_orientation: bool,
        upsampling: int,
        max_pixels: int,
    ) -> None: ...

class EncodeSettings:
    def __init__(
        self, quality: int, sampling: int, bgr: bool, sections: Sequence[Tuple[int, bytes]]
    ) -> None: ...

class Codec:
    def __init__(self, threads: int) -> None: ...
    def decode_into(self, data: object, settings: DecodeSettings, out: np.ndarray) -> Outcome: ...
    def decode_many(
        self,
        datas: List[object],
        outs: List[Optional[np.ndarray]],
        settings: DecodeSettings,
        threads: int,
    ) -> List[Outcome]: ...
    def encode(
        self, image: np.ndarray, settings: EncodeSettings
    ) -> Tuple[Optional[str], str, Optional[bytes]]: ...
    def encode_many(
        self, images: List[np.ndarray], settings: EncodeSettings, threads: int
    ) -> List[Tuple[Optional[str], str, Optional[bytes]]]: ...

KEPT_ARRAY_BYTES: int

def read_info(data: object) -> Tuple[Optional[str], Optional[dict]]: ...
def output_shape(
    data: object, settings: DecodeSettings
) -> Tuple[Outcome, Optional[Tuple[int, ...]], int]: ...
def empty_array(shape: List[int], sample_bytes: int) -> np.ndarray: ...
