"""Writes transcript-shaped JSON answers of about the given sizes, compact as a service would
send them, into a directory: small.json (91 bytes), medium.json (about 200 KB) and large.json
(about 25 MB), whose bytes are mostly long text strings, and dense.json (about 25 MB), a
transcript with word-level timings whose bytes are mostly short strings, numbers, punctuation
and nulls; each with a .gz beside it for the compressed cases."""

import gzip
import json
import random
import sys

WORDS = ("the climate model shows a warming trend since 1850 and the ocean takes up most of the "
         "heat while ice sheets lose mass faster than expected caf\u00e9 na\u00efve \u00fcber "
         "\"quoted\" words, numbers like 3.14 and 42, and a line\nbreak now and then").split(" ")


def transcript(rng, index, text_bytes):
    words = []
    size = 0
    while size < text_bytes:
        word = rng.choice(WORDS)
        words.append(word)
        size += len(word.encode()) + 1
    return {
        "id": f"tr{index:08d}",
        "title": f"Lecture {index}: climate and oceans",
        "url": f"https://www.youtube.com/watch?v=v{index:010d}&t=42",
        "lang": "en",
        "status": "completed",
        "duration_seconds": 600 + index % 3600,
        "created_at": "2025-05-27T11:02:33Z",
        "text": " ".join(words),
        "summary": None,
    }


def answer(target_bytes, rng):
    """A list answer with enough transcripts to fill about target_bytes."""
    items = []
    encoded = 0
    index = 0
    while encoded < target_bytes:
        item = transcript(rng, index, min(4000, max(200, target_bytes // 50)))
        items.append(item)
        encoded += len(json.dumps(item, ensure_ascii=False, separators=(",", ":")).encode()) + 1
        index += 1
    return {"transcripts": items, "count": len(items)}


def timed_transcript(rng, target_bytes):
    """One transcript with segments (start, end, speaker, confidence, text) and word-level timings
    ({"w":"the","s":1.23,"e":1.45,"c":0.98}), as speech services return it, to about target_bytes.
    Speakers and confidences are sometimes unknown (null)."""
    words = [w for w in WORDS if w]
    segments = []
    encoded = 0
    clock = 0.0
    while encoded < target_bytes:
        timed = []
        start = clock
        for _ in range(rng.randint(5, 25)):
            word = rng.choice(words)
            begin = clock + rng.randint(0, 30) / 100
            clock = begin + rng.randint(8, 60) / 100
            confidence = None if rng.random() < 0.03 else round(rng.uniform(0.4, 1.0), 2)
            timed.append({"w": word, "s": round(begin, 2), "e": round(clock, 2), "c": confidence})
        segment = {
            "id": len(segments),
            "start": round(start, 2),
            "end": round(clock, 2),
            "speaker": None if rng.random() < 0.1 else f"S{rng.randint(1, 4)}",
            "confidence": round(rng.uniform(0.6, 1.0), 3),
            "text": " ".join(w["w"] for w in timed),
            "words": timed,
        }
        segments.append(segment)
        encoded += len(json.dumps(segment, ensure_ascii=False, separators=(",", ":")).encode()) + 1
    return {
        "id": "tr00000001",
        "title": "Lecture 1: climate and oceans",
        "url": "https://www.youtube.com/watch?v=v0000000001&t=42",
        "lang": "en",
        "status": "completed",
        "duration_seconds": round(clock),
        "created_at": "2025-05-27T11:02:33Z",
        "summary": None,
        "segments": segments,
    }


def write(directory, name, data):
    with open(f"{directory}/{name}", "wb") as f:
        f.write(data)
    with open(f"{directory}/{name}.gz", "wb") as f:
        f.write(gzip.compress(data, 6))


def main():
    directory = sys.argv[1]
    rng = random.Random(1)
    small = b'{"plan":"standard","used":42,"limit":100,"remaining":58,"resets_at":"2025-08-01T00:00:00Z"}'
    assert len(small) == 91, len(small)
    write(directory, "small.json", small)
    for name, size in (("medium.json", 200_000), ("large.json", 25_000_000)):
        data = json.dumps(answer(size, rng), ensure_ascii=False, separators=(",", ":")).encode()
        write(directory, name, data)
    dense = json.dumps(timed_transcript(rng, 25_000_000), ensure_ascii=False, separators=(",", ":"))
    write(directory, "dense.json", dense.encode())
    # 1 MB of each shape, from a generator of its own, so that the larger answers stay as they were.
    rng = random.Random(2)
    write(directory, "text1m.json",
          json.dumps(answer(1_000_000, rng), ensure_ascii=False, separators=(",", ":")).encode())
    dense1m = json.dumps(timed_transcript(rng, 1_000_000), ensure_ascii=False, separators=(",", ":"))
    write(directory, "dense1m.json", dense1m.encode())


if __name__ == "__main__":
    main()
