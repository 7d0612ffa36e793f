"""What quenza.open returns: an Image, a Sequence of images, a Pyramid of resolution
levels or a Table, each reading its file lazily, in numpy's order (fastest axis last)."""

import math
import os

import numpy as np

from . import _indexing
from . import _quenza

# Letters of the data model's axes, as tifffile and xarray users name them.
_AXIS_LETTERS = {"COLUMN": "X", "ROW": "Y", "SLICE": "Z", "CHANNEL": "C", "SEQUENCE": "T"}
_SELECTOR_KINDS = {"frame": _quenza.Selector.FRAME, "level": _quenza.Selector.LEVEL}
# dask chunks are whole multiples of the file's own chunks, of about this many bytes.
_DASK_CHUNK_BYTES = 64 << 20


def _file_identity(path):
    """What changes when a file is rewritten: its size and modification time."""
    try:
        st = os.stat(path)
        return (st.st_size, st.st_mtime_ns)
    except OSError:
        return None


class _Dataset:
    """What every opened kind shares: its file, closing, pickling as what reopens it."""

    def __init__(self, file, selector=None):
        self._file = file
        self._selector = selector

    @property
    def path(self):
        """The path the file was opened from."""
        return self._file.path

    @property
    def format(self):
        """The format the file was read as, such as "KM" or "DM"."""
        return self._file.format

    @property
    def plugin(self):
        """The plug-in that reads the file."""
        return self._file.plugin

    @property
    def closed(self):
        return self._file.closed

    def close(self):
        """Closes the file, for this object and every one taken from the same open()."""
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __reduce__(self):
        return (_reopen, (self._file.source, self.format, self._selector))

    def __dask_tokenize__(self):
        return (type(self).__name__, self._file.source, self.format, self._selector,
                _file_identity(self._file.source))


class Image(_Dataset):
    """An n-dimensional image in a file. Indexing reads only the region it covers and
    returns a numpy array; np.asarray(image) reads all of it."""

    def __init__(self, file, selector=None):
        super().__init__(file, selector)
        kind, index = (_quenza.Selector.WHOLE, 0) if selector is None else (_SELECTOR_KINDS[selector[0]], selector[1])
        self._handle = _quenza.ImageHandle(file, kind, index)
        dtype, components = self._handle.element
        self.dtype = np.dtype(dtype)
        spatial = tuple(self._handle.shape[::-1])
        self._spatial_ndim = len(spatial)
        self.shape = spatial + ((components,) if components > 1 else ())
        self._properties = self._handle.properties
        self._metadata = None

    @property
    def ndim(self):
        return len(self.shape)

    @property
    def size(self):
        return math.prod(self.shape)

    @property
    def nbytes(self):
        return self.size * self.dtype.itemsize

    def __len__(self):
        return self.shape[0]

    @property
    def axes(self):
        """One letter per axis, in numpy's order: X columns, Y rows, Z slices, C channels,
        T time, Q an axis of unknown meaning; a last axis of colour components is C (or S
        when the image has channels too)."""
        names = self._properties["axes"]
        if names:
            letters = "".join(_AXIS_LETTERS[n] for n in reversed(names))
        else:
            n = self._spatial_ndim
            letters = "Q" * max(0, n - 3) + "ZYX"[max(0, 3 - n):]
        if self.ndim > self._spatial_ndim:
            letters += "S" if "C" in letters else "C"
        return letters

    @property
    def spacing(self):
        """Distance between neighbouring elements along each axis, numpy order."""
        return tuple(s for _, s, _ in reversed(self._properties["axisCalibrations"]))

    @property
    def origin(self):
        """Coordinate of the first element along each axis, numpy order."""
        return tuple(o for o, _, _ in reversed(self._properties["axisCalibrations"]))

    @property
    def unit(self):
        """The unit of the image's spatial calibration ("um", "nm"; "" when none)."""
        return self._properties["unit"]

    @property
    def units(self):
        """The unit of each axis, numpy order (a spectrum image: ("eV", "nm", "nm"))."""
        return tuple(u for _, _, u in reversed(self._properties["axisCalibrations"]))

    @property
    def interpretation(self):
        """What the values mean: "GRAYSCALE", "LABEL", "BINARY", "RGB"..."""
        return self._properties["interpretation"]

    @property
    def data_type(self):
        """The data model's element type, such as "UINT16" or "VEC3_UINT8"."""
        return self._handle.data_type

    @property
    def metadata(self):
        """The file's metadata tree as nested dicts and lists, as `quenza info` shows it."""
        if self._metadata is None:
            self._metadata = self._handle.metadata
        return self._metadata

    @property
    def chunks(self):
        """The shape the file stores together, numpy order: a tile of a tiled file,
        otherwise one plane (a row of a 1-D image)."""
        tile = self._handle.tile
        if tile is not None:
            spatial = tuple(min(t, s) for t, s in zip(tile[::-1], self.shape))
        else:
            spatial = (1,) * max(0, self._spatial_ndim - 2) + self.shape[max(0, self._spatial_ndim - 2):self._spatial_ndim]
        return spatial + self.shape[self._spatial_ndim:]

    def __getitem__(self, key):
        return _indexing.read_index(self, key)

    def __array__(self, dtype=None):
        data = self.read()
        return data if dtype is None else data.astype(dtype, copy=False)

    def read(self):
        """All of the image as a numpy array."""
        out = np.empty(self.shape, dtype=self.dtype)
        self._handle.read([0] * self._spatial_ndim, list(self.shape[:self._spatial_ndim][::-1]), out)
        return out

    def to_dask(self, chunks=None):
        """A dask array over the image. Its chunks default to whole multiples of .chunks of
        about 64 MiB; the graph pickles as paths, so it also computes on a
        dask.distributed cluster whose workers see the same files."""
        import dask.array

        if chunks is None:
            chunks = self._dask_chunks()
        return dask.array.from_array(self, chunks=chunks, asarray=False, fancy=False, lock=False,
                                     meta=np.empty((0,) * self.ndim, dtype=self.dtype))

    def _dask_chunks(self):
        chunk = list(self.chunks)
        itemsize = self.dtype.itemsize
        # Whole runs along the fastest axes first: those are contiguous in the file.
        for axis in reversed(range(self.ndim)):
            nbytes = math.prod(chunk) * itemsize
            if nbytes >= _DASK_CHUNK_BYTES:
                break
            times = max(1, min(-(-self.shape[axis] // chunk[axis]), _DASK_CHUNK_BYTES // nbytes))
            chunk[axis] = min(self.shape[axis], chunk[axis] * times)
        return tuple(chunk)

    def __repr__(self):
        state = "closed " if self.closed else ""
        return (f"<{state}quenza.Image {self.path!r} {self.format} shape={self.shape} dtype={self.dtype} "
                f"axes={self.axes!r}>")


class Sequence(_Dataset):
    """A file of several images: len(), [i] and iteration give Images."""

    def __len__(self):
        return self._file.frame_count

    def __getitem__(self, index):
        count = len(self)
        if not isinstance(index, int) and not isinstance(index, np.integer):
            raise TypeError("frames are indexed by integers")
        if index < -count or index >= count:
            raise IndexError(f"frame {index} of a sequence of {count} frames")
        return Image(self._file, ("frame", int(index) % count))

    def __iter__(self):
        for i in range(len(self)):
            yield self[i]

    @property
    def frames(self):
        return [self[i] for i in range(len(self))]

    @property
    def metadata(self):
        """The sequence's metadata tree as nested dicts and lists."""
        return self._file.metadata()

    def __repr__(self):
        # A closed file no longer says how many frames it has.
        if self.closed:
            return f"<closed quenza.Sequence {self.path!r} {self.format}>"
        return f"<quenza.Sequence {self.path!r} {self.format} of {len(self)} frames>"


class Pyramid(_Dataset):
    """A multi-resolution image: .levels, len() and [k] give Images, level 0 the finest."""

    def __len__(self):
        low, high = self._file.level_range
        return high - low + 1

    def __getitem__(self, index):
        count = len(self)
        if not isinstance(index, int) and not isinstance(index, np.integer):
            raise TypeError("levels are indexed by integers")
        if index < -count or index >= count:
            raise IndexError(f"level {index} of a pyramid of {count} levels")
        return Image(self._file, ("level", self._file.level_range[0] + int(index) % count))

    def __iter__(self):
        for k in range(len(self)):
            yield self[k]

    @property
    def levels(self):
        return [self[k] for k in range(len(self))]

    def __repr__(self):
        if self.closed:
            return f"<closed quenza.Pyramid {self.path!r} {self.format}>"
        return f"<quenza.Pyramid {self.path!r} {self.format} of {len(self)} levels>"


class Table(_Dataset):
    """A table of named columns: table[name] gives a numpy array."""

    def __init__(self, file, selector=None):
        super().__init__(file, selector)
        self._handle = _quenza.TableHandle(file)

    @property
    def columns(self):
        return list(self._handle.names)

    @property
    def units(self):
        """The unit of each column, by name ("" when it has none)."""
        return dict(zip(self._handle.names, self._handle.units))

    @property
    def shape(self):
        """(rows, columns), as pandas gives it."""
        return (self._handle.rows, len(self._handle.names))

    def __len__(self):
        return self._handle.rows

    def __getitem__(self, name):
        names = self._handle.names
        if isinstance(name, (int, np.integer)) and not isinstance(name, bool):
            if name < -len(names) or name >= len(names):
                raise IndexError(f"column {name} of a table of {len(names)} columns")
            return self._handle.column(int(name) % len(names))
        if name not in names:
            raise KeyError(name)
        return self._handle.column(names.index(name))

    def __iter__(self):
        return iter(self.columns)

    def to_pandas(self):
        """The table as a pandas.DataFrame; the units are in its .attrs["units"]."""
        import pandas

        names = self._handle.names
        # Keyed by position: a file may repeat a column name, and a dict keyed by names would drop one.
        frame = pandas.DataFrame({i: self._handle.column(i) for i in range(len(names))})
        frame.columns = list(names)
        frame.attrs["units"] = self.units
        return frame

    def __repr__(self):
        state = "closed " if self.closed else ""
        return (f"<{state}quenza.Table {self.path!r} {self.format} of {len(self)} rows x {len(self.columns)} "
                f"columns>")


_KINDS = {"image": Image, "multi-image": Sequence, "lod": Pyramid, "data-frame": Table}


def wrap(file):
    """The object for what an opened file holds."""
    kind = file.kind
    if kind not in _KINDS:
        file.close()
        raise TypeError(f"{file.path}: the plug-in gave a view of an unknown kind")
    return _KINDS[kind](file)


def _reopen(path, format, selector):
    """What an unpickled object is: the same file opened again."""
    from . import open as open_file

    dataset = open_file(path, format)
    if selector is None:
        return dataset
    kind, index = selector
    if kind == "frame":
        return Image(dataset._file, ("frame", index))
    return Image(dataset._file, ("level", index))
