#!/usr/bin/python3
"""Writes a small Gemma-style tokenizer.json for tests: SentencePiece-like BPE over text whose
spaces become "▁", byte fallback, and "<bos> ... <eos>" around every text.

Usage: /usr/bin/python3 make_tokenizer.py OUTPUT.json

Ids a test can work out by hand:
  <pad> 0, <eos> 1, <bos> 2, <unk> 3
  the byte tokens <0x00>..<0xFF>: 4 + the byte's value (so "é", C3 A9, is 199 173)
  single characters: 300 + their place in CHARS ("▁" 300, "a" 301 ... "z" 326, "A" 327 ...)
  words: 1000 + their place in WORDS ("▁the" 1000, "▁a" 1001 ...)
  other prefixes the merges need: 2000 and up
  "<start_of_image>" 255999, "<image_soft_token>" 258880, "<end_of_image>" 258882
Every word of WORDS encodes to its one id, with or without its "▁", because every merge that
grows a "▁" word ranks before every merge of bare letters; the script checks this.
"""

import json
import string
import sys

SPACE = "\u2581"
CHARS = (SPACE + string.ascii_lowercase + string.ascii_uppercase + string.digits
         + ".,!?'\"-:;()|/&%$#@*+=[]<>_~\n\t")

COMMON = """the a an and of to in is it that for on with as was at by from this be are or
his her not but have has had they you we he she them their there which what when where who
how all one two three new old day year time people photo photos picture pictures image video
document text page file files title none search result query task red green blue black white
yellow orange pink brown grey gray dog dogs cat cats car cars house tree trees sky sea beach
mountain river lake city street road snow rain sun sunset night morning evening summer winter
spring autumn holiday trip family friends birthday party wedding baby child children man woman
boy girl face faces smile happy sad big small little long short high low good bad best first
last next other some many more most very much such only also just like over under after before
into out up down about than then now here my your our its me him us do does did done make made
see seen look looking take taken go went come came get got play playing walk walking run
running eat eating food dinner lunch breakfast coffee tea water fire light dark room kitchen
garden park school work office book books paper report invoice receipt letter contract note
notes meeting plan project budget price total date name address phone email number |"""

# Words also kept without their "▁": the first word of a text has none.
BARE = ["the", "this", "photo", "title", "task", "hello", "invoice", "my", "we"]

SPECIALS = ["<pad>", "<eos>", "<bos>", "<unk>"]
IMAGE_TOKENS = {"<start_of_image>": 255999, "<image_soft_token>": 258880,
                "<end_of_image>": 258882}


def build():
    vocab = {name: i for i, name in enumerate(SPECIALS)}
    for b in range(256):
        vocab["<0x%02X>" % b] = 4 + b
    for i, c in enumerate(CHARS):
        vocab[c] = 300 + i
    words = [SPACE + w for w in COMMON.split()] + BARE
    words = list(dict.fromkeys(words))
    for i, w in enumerate(words):
        assert w not in vocab, w
        vocab[w] = 1000 + i

    marked, bare, next_prefix = [], [], 2000
    seen = set()
    for w in words:
        for end in range(2, len(w) + 1):
            left, right, joined = w[:end - 1], w[end - 1], w[:end]
            if (left, right) in seen:
                continue
            seen.add((left, right))
            if joined not in vocab:
                vocab[joined] = next_prefix
                next_prefix += 1
            (marked if w.startswith(SPACE) else bare).append([left, right])
    assert next_prefix < 255999
    vocab.update(IMAGE_TOKENS)
    return vocab, marked + bare, words


def bpe(word, ranks, vocab):
    """The plain textbook BPE, to check the file: merge the best-ranked pair until none is left."""
    symbols = list(word)
    while True:
        best = None
        for i in range(len(symbols) - 1):
            rank = ranks.get((symbols[i], symbols[i + 1]))
            if rank is not None and (best is None or rank < best[0]):
                best = (rank, i)
        if best is None:
            return [vocab[s] for s in symbols]
        i = best[1]
        symbols[i:i + 2] = [symbols[i] + symbols[i + 1]]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_tokenizer.py OUTPUT.json")
    vocab, merges, words = build()
    ranks = {tuple(m): r for r, m in enumerate(merges)}
    for w in words:
        for form in {w, w.lstrip(SPACE)}:
            if form in vocab:
                assert bpe(form, ranks, vocab) == [vocab[form]], form

    added = [{"id": i, "content": name, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for i, name in enumerate(SPECIALS)]
    added += [{"id": i, "content": name, "single_word": False, "lstrip": False, "rstrip": False,
               "normalized": False, "special": True} for name, i in IMAGE_TOKENS.items()]
    special = lambda name: {"SpecialToken": {"id": name, "type_id": 0}}
    document = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": SPACE},
        "pre_tokenizer": None,
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>",
                  "continuing_subword_prefix": None, "end_of_word_suffix": None,
                  "fuse_unk": True, "byte_fallback": True, "ignore_merges": False,
                  "vocab": vocab, "merges": merges},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [special("<bos>"), {"Sequence": {"id": "A", "type_id": 0}},
                       special("<eos>")],
            "pair": [special("<bos>"), {"Sequence": {"id": "A", "type_id": 0}},
                     special("<eos>"), {"Sequence": {"id": "B", "type_id": 1}},
                     special("<eos>")],
            "special_tokens": {name: {"id": name, "ids": [vocab[name]], "tokens": [name]}
                               for name in ("<bos>", "<eos>")},
        },
        "decoder": {"type": "Sequence", "decoders": [
            {"type": "Replace", "pattern": {"String": SPACE}, "content": " "},
            {"type": "ByteFallback"}, {"type": "Fuse"}]},
    }
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False, indent=2)


if __name__ == "__main__":
    main()
