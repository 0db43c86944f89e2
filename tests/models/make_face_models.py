#!/usr/bin/python3
"""Writes stand-ins of the two face models for the tests (run with Debian's python3-onnx).

Each file is padded (through the model's doc_string) to exactly the size of the real file, so a
folder holding them counts as installed.

- face_detector.onnx: input "input" [1, 3, H, W] (planes blue, green, red; bytes 0 to 255) ->
  cls_8, obj_8, bbox_8, kps_8, ... kps_32, each [1, cells, k]. Only stride 32 finds faces: its
  class score is the mean red value of the cell's 32 x 32 block / 255, its objectness 1, so a red
  square painted on a 32-pixel cell gives score 1 there. Every cell's box is centred on its cell,
  1.5 strides (48 pixels at stride 32) wide and high, with the landmarks at the alignment
  template's proportions of the box. The strides 8 and 16 score 0 everywhere.
- face_detector_fixed.onnx: the same with the fixed input [1, 3, 64, 96].
- face_detector_size.onnx: every cell of stride 32 scores 1 with a box of the input's own width
  and height, so the first cell's box reports the size the picture was fed at.
- face_detector_no_kps32.onnx (lacks kps_32) and face_detector_int.onnx (cls_32 is int64).
- face_detector_nan.onnx: as face_detector.onnx, except that a stride-32 cell with any green
  scores NaN in cls_32 and one with any blue NaN in obj_32.
- face_detector_nan_box.onnx: as face_detector.onnx, except that a stride-32 cell with any green
  has a NaN box centre x in bbox_32 and one with any blue a NaN first landmark x in kps_32.
- face_recognizer.onnx: input "data" [N, 3, 112, 112] -> fc1 [N, 128] = the mean of each plane
  times a 3 x 128 matrix with orthonormal rows, so the cosine of two faces is the cosine of
  their mean colours.
- face_recognizer_single.onnx (input [1, 3, 112, 112]), face_recognizer_wide.onnx (512 values
  per face) and face_recognizer_nan.onnx (every value NaN).

Usage: make_face_models.py OUTPUT_DIR
"""

import sys
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
DETECTOR_BYTES = 229738
RECOGNIZER_BYTES = 38696353
STRIDES = (8, 16, 32)
BOX_STRIDES = 1.5
# The alignment template of a 112 x 112 face: eyes, nose tip, mouth corners.
TEMPLATE = np.array([[38.2946, 51.6963], [73.5318, 51.5014], [56.0252, 71.7366],
                     [41.5493, 92.3655], [70.7299, 92.2041]], np.float32)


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

    def op(self, op_type, inputs, hint=None, out=None, **attrs):
        out = out or self.name(hint or op_type.lower())
        self.nodes.append(helper.make_node(op_type, inputs, [out], **attrs))
        return out


def save_padded(g, path, inputs, outputs, size):
    graph = helper.make_graph(g.nodes, path.stem, inputs, outputs, g.initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    pad = 0
    for _ in range(8):
        model.doc_string = "." * pad
        length = len(model.SerializeToString())
        if length == size:
            path.write_bytes(model.SerializeToString())
            return
        pad += size - length
    raise SystemExit(f"{path.name}: cannot pad to {size} bytes")


def cells_column(g, pooled):
    """[1, 1, rows, cols] -> [1, rows * cols, 1] in row-major grid order."""
    return g.op("Reshape", [pooled, g.const(np.array([1, -1, 1], np.int64))])


def plane(g, index):
    return g.op("Slice", ["input", g.const(np.array([index], np.int64)),
                          g.const(np.array([index + 1], np.int64)),
                          g.const(np.array([1], np.int64))])


def nan_where_painted(g, value, channel, stride):
    """`value` with NaN in the cells where `channel` is above 0."""
    painted = g.op("Greater", [cells_column(g, g.op("AveragePool", [channel],
                                                    kernel_shape=[stride, stride],
                                                    strides=[stride, stride])),
                               g.const(np.float32(0.0))])
    return g.op("Where", [painted, g.const(np.float32(np.nan)), value])


def nan_in_first(g, value, channel, stride, width):
    """`value` ([1, cells, width]) with NaN as the first of its `width` numbers in the cells where
    `channel` is above 0."""
    first = g.op("Slice", [value, g.const(np.array([0], np.int64)),
                           g.const(np.array([1], np.int64)), g.const(np.array([2], np.int64))])
    rest = g.op("Slice", [value, g.const(np.array([1], np.int64)),
                          g.const(np.array([width], np.int64)), g.const(np.array([2], np.int64))])
    return g.op("Concat", [nan_where_painted(g, first, channel, stride), rest], axis=2)


def detector(path, fixed=None, size_boxes=False, drop=None, int_output=None, nan=False,
             nan_box=False):
    g = Graph()
    red = plane(g, 2)
    dims = g.op("Cast", [g.op("Shape", ["input"])], to=TensorProto.FLOAT)
    outputs = []
    for stride in STRIDES:
        pooled = cells_column(g, g.op("AveragePool", [red], kernel_shape=[stride, stride],
                                      strides=[stride, stride]))
        zeros = g.op("Mul", [pooled, g.const(np.float32(0.0))])

        def filled(values):
            return g.op("Add", [zeros, g.const(np.asarray(values, np.float32).reshape(1, 1, -1))])

        if stride != 32:
            cls = zeros
        elif size_boxes:
            cls = filled([1.0])
        else:
            cls = g.op("Div", [pooled, g.const(np.float32(255.0))])
        obj = filled([1.0])
        if nan and stride == 32:
            cls = nan_where_painted(g, cls, plane(g, 1), stride)
            obj = nan_where_painted(g, obj, plane(g, 0), stride)
        if size_boxes:
            # log(W / 32), log(H / 32) of the input, so the box is the input's size.
            hw = g.op("Slice", [dims, g.const(np.array([2], np.int64)),
                                g.const(np.array([4], np.int64))])
            wh = g.op("Log", [g.op("Div", [g.op("Gather", [hw, g.const(np.array([1, 0],
                                                                               np.int64))]),
                                            g.const(np.float32(stride))])])
            wh = g.op("Reshape", [wh, g.const(np.array([1, 1, 2], np.int64))])
            bbox = g.op("Concat", [filled([0.5, 0.5]), g.op("Add", [zeros, wh])], axis=2)
        else:
            bbox = filled([0.5, 0.5, np.log(BOX_STRIDES), np.log(BOX_STRIDES)])
        kps = filled((0.5 + (TEMPLATE / 112.0 - 0.5) * BOX_STRIDES).reshape(-1))
        if nan_box and stride == 32:
            bbox = nan_in_first(g, bbox, plane(g, 1), stride, 4)
            kps = nan_in_first(g, kps, plane(g, 0), stride, 10)
        for base, value, width in (("cls", cls, 1), ("obj", obj, 1), ("bbox", bbox, 4),
                                   ("kps", kps, 10)):
            name = f"{base}_{stride}"
            if name == drop:
                continue
            if name == int_output:
                g.op("Cast", [value], out=name, to=TensorProto.INT64)
                element = TensorProto.INT64
            else:
                g.op("Identity", [value], out=name)
                element = TensorProto.FLOAT
            outputs.append(helper.make_tensor_value_info(name, element, [1, "cells", width]))
    shape = [1, 3, fixed[0], fixed[1]] if fixed else [1, 3, "H", "W"]
    inputs = [helper.make_tensor_value_info("input", TensorProto.FLOAT, shape)]
    save_padded(g, path, inputs, outputs, DETECTOR_BYTES)


def orthonormal_rows(width):
    rng = np.random.default_rng(7)
    q, _ = np.linalg.qr(rng.standard_normal((width, 3)))
    return q.T.astype(np.float32)  # [3, width], orthonormal rows


def recognizer(path, batch="N", width=128, nan=False):
    g = Graph()
    means = g.op("ReduceMean", ["data"], axes=[2, 3], keepdims=0)  # [N, 3]
    out = g.op("MatMul", [means, g.const(orthonormal_rows(width))])
    if nan:
        out = g.op("Mul", [out, g.const(np.float32(np.nan))])
    g.op("Identity", [out], out="fc1")
    inputs = [helper.make_tensor_value_info("data", TensorProto.FLOAT, [batch, 3, 112, 112])]
    outputs = [helper.make_tensor_value_info("fc1", TensorProto.FLOAT, [batch, width])]
    save_padded(g, path, inputs, outputs, RECOGNIZER_BYTES)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    detector(out / "face_detector.onnx")
    detector(out / "face_detector_fixed.onnx", fixed=(64, 96))
    detector(out / "face_detector_size.onnx", size_boxes=True)
    detector(out / "face_detector_no_kps32.onnx", drop="kps_32")
    detector(out / "face_detector_int.onnx", int_output="cls_32")
    detector(out / "face_detector_nan.onnx", nan=True)
    detector(out / "face_detector_nan_box.onnx", nan_box=True)
    recognizer(out / "face_recognizer.onnx")
    recognizer(out / "face_recognizer_single.onnx", batch=1)
    recognizer(out / "face_recognizer_wide.onnx", width=512)
    recognizer(out / "face_recognizer_nan.onnx", nan=True)


if __name__ == "__main__":
    main()
