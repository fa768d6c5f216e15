"""vexa.dask: folders and buckets of images transcoded to JPEG on a Dask cluster.

>>> from vexa.dask import transcode
>>> report = transcode("photos/", "s3://bucket/jpeg/", quality=85, max_size=1024)
>>> report.to_jsonl("report.jsonl")

Needs the ``dask`` extra: ``pip install .[dask]``.
"""

from ._report import Report
from ._transcode import local_cluster, transcode

__all__ = ["Report", "local_cluster", "transcode"]
