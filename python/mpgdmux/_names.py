"""The names people read (codecs, kinds, containers, stream_types, descriptors,
languages and file extensions) from the names table the command compiles in:
names.tsv beside this module, the repository's data/names.tsv."""
import functools
import os

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "names.tsv")
REGISTRATION = 0x05


def _range(text):
    low, _, high = text.partition("-")
    return int(low, 0), int(high or low, 0)


class _Rule:
    KEYS = ("system", "stream_type", "stream_id", "substream", "kind", "descriptor", "registration", "layer", "video",
            "program_registration")
    FRAME_KEYS = ("layer", "video")

    def __init__(self, codec, conditions, containers):
        self.codec = codec
        self.conditions = {}
        for condition in conditions:
            key, _, value = condition.partition("=")
            if key not in self.KEYS:
                raise ValueError("names table: rule %s: unknown condition %r" % (codec, condition))
            if key == "system":
                value = {containers[k] for k in value.split(",")}
            elif key in ("stream_type", "stream_id", "substream"):
                value = _range(value)
            elif key in ("descriptor", "layer"):
                value = int(value, 0)
            elif key in ("registration", "program_registration"):
                value = value.ljust(4).encode("ascii")
            self.conditions[key] = value

    def matches(self, facts, frame=True):
        """Whether the rule holds; with frame=False its layer and video conditions are not asked."""
        for key, want in self.conditions.items():
            if key in self.FRAME_KEYS and not frame:
                continue
            have = facts.get(key)
            if key == "system" and have not in want:
                return False
            if key in ("stream_type", "stream_id", "substream") and not want[0] <= have <= want[1]:
                return False
            if key in ("kind", "layer", "video", "program_registration") and have != want:
                return False
            if key == "descriptor" and want not in (tag for tag, _ in have):
                return False
            if key == "registration" and (REGISTRATION, want) not in ((t, b[:4]) for t, b in facts["descriptor"]):
                return False
        return True


class Names:
    """The table read into dictionaries, and the lookups the command makes."""

    def __init__(self, text):
        self.containers, self.container_keys, self.kinds = {}, {}, {}
        self.stream_types, self.codecs, self.descriptors, self.languages = [], {}, {}, []
        rules = []
        for line in text.splitlines():
            if not line or line.startswith("#"):
                continue
            what, *f = line.split("\t")
            if what == "container":
                self.container_keys[f[1]] = int(f[0])
                self.containers[int(f[0])] = f[2]
            elif what == "kind":
                self.kinds[int(f[0])] = (f[1], f[2], f[3])
            elif what == "stream_type":
                self.stream_types.append((int(f[0], 0), f[1], f[2][len("system="):] if len(f) > 2 else None))
            elif what == "codec":
                self.codecs[f[0]] = (f[1], f[2])
            elif what == "rule":
                rules.append(f)
            elif what == "descriptor":
                self.descriptors[int(f[0], 0)] = f[1]
            elif what == "language":
                self.languages.append(tuple(f))
            else:
                raise ValueError("names table: unknown row %r" % line)
        self.rules = [_Rule(f[0], f[1:], self.container_keys) for f in rules]

    def _facts(self, stream, system, layer=None, video=None, program_registration=None):
        return {"system": int(system), "stream_type": stream.stream_type, "stream_id": stream.stream_id,
                "substream": stream.substream_id, "kind": self.kind_name(stream.stream_kind), "layer": layer,
                "video": video, "program_registration": program_registration,
                "descriptor": list(descriptor_loop(stream.descriptors))}

    def codec(self, stream, system, layer=None, video=None, program_registration=None):
        """ffprobe's codec name of a catalogue stream (a Stream, or anything with its fields), None when unknown;
        layer and video are what was seen of its first frame (MPEG audio layer, "mpeg2", "h264", ...),
        program_registration the format identifier of its program's registration descriptor (b"HDMV")."""
        facts = self._facts(stream, system, layer, video, program_registration)
        return next((r.codec for r in self.rules if r.matches(facts)), None)

    def first_frame_tells(self, stream, system):
        """Whether the table names the stream by what its first frame shows."""
        facts = self._facts(stream, system)
        rule = next((r for r in self.rules if r.matches(facts, frame=False)), None)
        return rule is not None and any(k in rule.conditions for k in _Rule.FRAME_KEYS)

    def extension(self, stream, system, layer=None, video=None, program_registration=None):
        """The extension of the file demux writes for the stream: its codec's, else its kind's."""
        codec = self.codec(stream, system, layer, video, program_registration)
        if codec and self.codecs[codec][0] != "-":
            return self.codecs[codec][0]
        return self.kinds.get(int(stream.stream_kind), self.kinds[0])[2]

    def kind_name(self, kind):
        return self.kinds[kind][0] if kind in self.kinds else "unknown"

    def container_name(self, system):
        return self.containers.get(system, "unknown")

    def stream_type_name(self, stream_type, system):
        for value, name, only in self.stream_types:
            if value == stream_type and (only is None or self.container_keys[only] == system):
                return name
        return "other"

    def language_code3(self, two_letters):
        """The three-letter (bibliographic) code of a two-letter ISO 639-1 code, as ffprobe gives languages."""
        return next((b for two, b, _, _ in self.languages if two == two_letters and two != "-"), None)

    def language_name(self, code):
        for two, bibliographic, terminology, name in self.languages:
            if code in (bibliographic, two if two != "-" else None, terminology if terminology != "-" else None):
                return name
        return None


def registration_of(descriptors):
    """The format identifier (4 bytes) of the first registration descriptor in a loop, else None."""
    return next((body[:4] for tag, body in descriptor_loop(descriptors) if tag == REGISTRATION and len(body) >= 4),
                None)


def descriptor_loop(data):
    """(tag, body) of each whole descriptor in a loop; a descriptor that does not fit ends it."""
    at = 0
    while at + 2 <= len(data):
        size = data[at + 1]
        if at + 2 + size > len(data):
            return
        yield data[at], bytes(data[at + 2:at + 2 + size])
        at += 2 + size


@functools.lru_cache(maxsize=None)
def names():
    """The package's names table."""
    with open(TABLE, encoding="utf-8") as table:
        return Names(table.read())
