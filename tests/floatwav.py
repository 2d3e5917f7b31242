"""The mono 32-bit float WAVs that Pd's soundfiler writes with -bytes 4."""
import struct


def read_samples(path, rate=None):
    """The bytes of the data chunk, after checking that the file is a mono
    32-bit float WAV (plain IEEE float or WAVE_FORMAT_EXTENSIBLE: Pd writes
    either), at RATE when one is given. Raises ValueError otherwise."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(path + ": not a WAV file")
    at, fmt = 12, None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            if fmt is None:
                raise ValueError(path + ": data before fmt")
            code, channels, file_rate, _, _, bits = fmt
            if code not in (3, 0xFFFE) or channels != 1 or bits != 32 or \
                    (rate is not None and file_rate != rate):
                raise ValueError("%s: format %d, %d channels, %d Hz, %d bits: expected "
                                 "mono 32-bit float%s" % (path, code, channels, file_rate, bits,
                                                          "" if rate is None else " at %d Hz" % rate))
            return body[:len(body) // 4 * 4]
        at += 8 + size + (size & 1)
    raise ValueError(path + ": no data chunk")


def floats(path, rate=None):
    """The samples as Python floats (each exactly its float32 value)."""
    data = read_samples(path, rate)
    return struct.unpack("<%df" % (len(data) // 4), data)


def bit_patterns(path, rate=None):
    """The samples as float32 bit patterns, for comparisons to the bit."""
    data = read_samples(path, rate)
    return list(struct.unpack("<%dI" % (len(data) // 4), data))
