"""Writes transcript-shaped JSON answers of about the given sizes, compact as a service would
send them, into a directory: small.json (91 bytes), medium.json (about 200 KB) and large.json
(about 25 MB), each with a .gz beside it for the compressed cases."""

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


if __name__ == "__main__":
    main()
