#!/usr/bin/python3
"""Writes tiny stand-ins of the embedding model for the tests (run with Debian's python3-onnx).

They have the real models' input and output names, element types and shapes, and compute
something meaningful so that tests can assert rankings:

- vision.onnx: pixel_values [1, P, 768], pixel_position_ids [1, P, 2] -> image_features
  [V / 9, 512], as the real vision encoder answers, where V is the number of patches whose
  position is not (-1, -1). Each feature row is the mean colour (r, g, b) of nine consecutive
  valid patches, mapped to 512 values by a fixed matrix whose first three columns are the
  identity. vision_batched.onnx answers the same rows with a batch axis, [1, V / 9, 512].
- text.onnx: input_ids, attention_mask [B, L] (int64), image_features [N, 512],
  video_features [0, 512], audio_features [0, 512] -> sentence_embedding [B, 768]. Row b is
    [colour vote of the ids + the first three image-feature means,
     0.1 * masked mean of sin(id * w) over 253 fixed frequencies w,
     the 512 image-feature means].
  The colour vote: every id from 256 to 255998 under the mask votes for colour id % 3
  (0 red, 1 green, 2 blue); the vote is the share of voting ids per colour. The ids below 256
  (special tokens and single characters) and the image-prompt ids (255999 and up) vote for
  nothing.
- stand_in_tokenizer.json: a BPE tokenizer whose single characters have ids below 256 and
  whose words "red", "green" and "blue" (after a blank) become the voting ids 300, 301, 302;
  it starts every text with <bos> (id 2).
- Faulty variants for the error paths: text_nan.onnx and vision_nan.onnx (every value NaN),
  text_no_width.onnx (sentence_embedding [B, 0]) and vision_extra_row.onnx (one row more than
  the valid patches give).

Usage: make_models.py OUTPUT_DIR
"""

import json
import sys
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
FEATURES = 512
HASH_DIMS = 253
FIRST_PROMPT_ID = 255999
FIRST_VOTING_ID = 256


class Graph:
    def __init__(self):
        self.nodes = []
        self.initializers = []
        self.count = 0

    def name(self, hint):
        self.count += 1
        return f"{hint}_{self.count}"

    def const(self, value, hint="c"):
        name = self.name(hint)
        self.initializers.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def op(self, op_type, inputs, hint=None, **attrs):
        out = self.name(hint or op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out

    def save(self, path, inputs, output_name, output_value, output_shape):
        self.nodes.append(helper.make_node("Identity", [output_value], [output_name]))
        graph = helper.make_graph(
            self.nodes, path.stem, inputs,
            [helper.make_tensor_value_info(output_name, TensorProto.FLOAT, output_shape)],
            self.initializers)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, str(path))


def text_inputs():
    return [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["B", "L"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["B", "L"]),
        helper.make_tensor_value_info("image_features", TensorProto.FLOAT, ["N", FEATURES]),
        helper.make_tensor_value_info("video_features", TensorProto.FLOAT, ["V", FEATURES]),
        helper.make_tensor_value_info("audio_features", TensorProto.FLOAT, ["A", FEATURES]),
    ]


def vision_inputs():
    return [
        helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, "P", 768]),
        helper.make_tensor_value_info("pixel_position_ids", TensorProto.INT64, [1, "P", 2]),
    ]


def unused_sum(g, names):
    """0 times the sum of the named tensors: keeps every input part of the graph."""
    total = g.const(np.float32(0.0))
    for n in names:
        total = g.op("Add", [total, g.op("ReduceSum", [n], keepdims=0)])
    return g.op("Mul", [total, g.const(np.float32(0.0))])


def batch_of(g, ids):
    return g.op("Slice", [g.op("Shape", [ids]), g.const(np.array([0], np.int64)),
                          g.const(np.array([1], np.int64))])


def filled_text(path, value, width):
    g = Graph()
    ids_f = g.op("Cast", ["input_ids"], to=TensorProto.FLOAT)
    mask_f = g.op("Cast", ["attention_mask"], to=TensorProto.FLOAT)
    shape = g.op("Concat", [batch_of(g, "input_ids"), g.const(np.array([width], np.int64))],
                 axis=0)
    out = g.op("Expand", [g.const(np.float32(value)), shape])
    out = g.op("Add", [out, unused_sum(g, [ids_f, mask_f, "image_features", "video_features",
                                             "audio_features"])])
    g.save(path, text_inputs(), "sentence_embedding", out, ["B", width])


def text_model(path):
    g = Graph()
    ids = "input_ids"
    mask = g.op("Cast", ["attention_mask"], to=TensorProto.FLOAT)  # [B, L]
    ids_f = g.op("Cast", [ids], to=TensorProto.FLOAT)

    votes_for = g.op("And", [g.op("GreaterOrEqual", [ids, g.const(np.int64(FIRST_VOTING_ID))]),
                             g.op("Less", [ids, g.const(np.int64(FIRST_PROMPT_ID))])])
    vote_mask = g.op("Mul", [g.op("Cast", [votes_for], to=TensorProto.FLOAT), mask])
    colour = g.op("Mod", [ids, g.const(np.int64(3))])
    one_hot = g.op("OneHot", [colour, g.const(np.int64(3)),
                              g.const(np.array([0.0, 1.0], np.float32))], axis=-1)  # [B, L, 3]
    axis_l = g.const(np.array([1], np.int64))
    votes = g.op("ReduceSum", [g.op("Mul", [one_hot, g.op("Unsqueeze", [vote_mask, g.const(
        np.array([-1], np.int64))])]), axis_l], keepdims=0)  # [B, 3]
    voters = g.op("Max", [g.op("ReduceSum", [vote_mask, axis_l], keepdims=1),
                          g.const(np.float32(1.0))])
    vote = g.op("Div", [votes, voters])

    freqs = (0.0007 * np.arange(1, HASH_DIMS + 1, dtype=np.float32)).astype(np.float32)
    waves = g.op("Sin", [g.op("Mul", [g.op("Unsqueeze", [ids_f, g.const(
        np.array([-1], np.int64))]), g.const(freqs)])])  # [B, L, 253]
    masked = g.op("Mul", [waves, g.op("Unsqueeze", [mask, g.const(np.array([-1], np.int64))])])
    tokens = g.op("Max", [g.op("ReduceSum", [mask, axis_l], keepdims=1), g.const(np.float32(1.0))])
    hashed = g.op("Mul", [g.op("Div", [g.op("ReduceSum", [masked, axis_l], keepdims=0), tokens]),
                          g.const(np.float32(0.1))])

    rows = g.op("Cast", [g.op("Slice", [g.op("Shape", ["image_features"]),
                                        g.const(np.array([0], np.int64)),
                                        g.const(np.array([1], np.int64))])],
                to=TensorProto.FLOAT)
    image_sum = g.op("ReduceSum", ["image_features", g.const(np.array([0], np.int64))],
                     keepdims=1)  # [1, 512]
    image_mean = g.op("Div", [image_sum, g.op("Max", [rows, g.const(np.float32(1.0))])])
    image_colour = g.op("Slice", [image_mean, g.const(np.array([0], np.int64)),
                                  g.const(np.array([3], np.int64)),
                                  g.const(np.array([1], np.int64))])
    batch_shape = g.op("Concat", [batch_of(g, ids), g.const(np.array([FEATURES], np.int64))],
                       axis=0)
    out = g.op("Concat", [g.op("Add", [vote, image_colour]), hashed,
                          g.op("Expand", [image_mean, batch_shape])], axis=1)
    out = g.op("Add", [out, unused_sum(g, ["video_features", "audio_features"])])
    g.save(path, text_inputs(), "sentence_embedding", out, ["B", 3 + HASH_DIMS + FEATURES])


def vision_model(path, extra_row=False, fill=None, batched=False):
    g = Graph()
    column = g.op("Gather", ["pixel_position_ids", g.const(np.int64(0))], axis=2)  # [1, P]
    valid = g.op("ReduceSum", [g.op("Cast", [g.op("GreaterOrEqual", [column, g.const(
        np.int64(0))])], to=TensorProto.INT64)], keepdims=0)
    rows = g.op("Div", [valid, g.const(np.int64(9))])
    rows_1d = g.op("Unsqueeze", [rows, g.const(np.array([0], np.int64))])
    used = g.op("Mul", [rows_1d, g.const(np.array([9], np.int64))])
    patches = g.op("Slice", ["pixel_values", g.const(np.array([0], np.int64)), used,
                             g.const(np.array([1], np.int64))])
    grouped = g.op("Reshape", [patches, g.op("Concat", [rows_1d, g.const(
        np.array([9, 256, 3], np.int64))], axis=0)])
    mean = g.op("ReduceMean", [grouped], axes=[1, 2], keepdims=0)  # [rows, 3]
    rng = np.random.default_rng(7)
    mix = np.concatenate([np.eye(3, dtype=np.float32),
                          (0.3 * rng.standard_normal((3, FEATURES - 3))).astype(np.float32)],
                         axis=1)
    features = g.op("MatMul", [mean, g.const(mix)])  # [rows, 512]
    if extra_row:
        features = g.op("Concat", [features, g.const(np.zeros((1, FEATURES), np.float32))], axis=0)
    if fill is not None:
        features = g.op("Add", [g.op("Mul", [features, g.const(np.float32(0.0))]),
                                g.const(np.float32(fill))])
    if batched:
        out = g.op("Unsqueeze", [features, g.const(np.array([0], np.int64))])
        g.save(path, vision_inputs(), "image_features", out, [1, "R", FEATURES])
    else:
        g.save(path, vision_inputs(), "image_features", features, ["R", FEATURES])


def tokenizer_json():
    special = ["<pad>", "<eos>", "<bos>", "<unk>"]
    vocab = {token: i for i, token in enumerate(special)}
    for c in "\u2581abcdefghijklmnopqrstuvwxyz:|":
        vocab[c] = len(vocab)
    merges = []
    next_partial = 100
    for word, word_id in (("red", 300), ("green", 301), ("blue", 302)):
        left = "\u2581"
        for i, c in enumerate(word):
            merged = left + c
            merges.append(f"{left} {c}")
            if i == len(word) - 1:
                vocab[merged] = word_id
            elif merged not in vocab:
                vocab[merged] = next_partial
                next_partial += 1
            left = merged
    added = [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for i, t in enumerate(special)]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"},
        "pre_tokenizer": None,
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "<bos>", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 1}}],
            "special_tokens": {"<bos>": {"id": "<bos>", "ids": [2], "tokens": ["<bos>"]}},
        },
        "decoder": None,
        "model": {"type": "BPE", "dropout": None, "unk_token": "<unk>",
                  "continuing_subword_prefix": None, "end_of_word_suffix": None,
                  "fuse_unk": True, "byte_fallback": False, "ignore_merges": False,
                  "vocab": vocab, "merges": merges},
    }


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    text_model(out / "text.onnx")
    vision_model(out / "vision.onnx")
    vision_model(out / "vision_batched.onnx", batched=True)
    filled_text(out / "text_nan.onnx", np.nan, 8)
    filled_text(out / "text_no_width.onnx", 0.0, 0)
    vision_model(out / "vision_extra_row.onnx", extra_row=True)
    vision_model(out / "vision_nan.onnx", fill=np.nan)
    (out / "stand_in_tokenizer.json").write_text(
        json.dumps(tokenizer_json(), ensure_ascii=False, indent=1), encoding="utf-8")


if __name__ == "__main__":
    main()
