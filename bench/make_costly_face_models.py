#!/usr/bin/python3
"""Writes stand-ins of the two face models that cost about what the real models cost to run.

They are the test stand-ins of tests/models/make_face_models.py (same tensors, same results,
padded to the real files' sizes) with a stack of convolutions added whose result enters one
output at a negligible weight (1e-6 times a mean of values bounded by tanh), so that the work
cannot be skipped and the detections and vectors stay the stand-ins' own.

- face_detector_costly.onnx: the input, averaged over 4 x 4 blocks, passes a 3 x 3 convolution
  to DETECTOR_CHANNELS channels and DETECTOR_LAYERS more of them: 2 * 16 * 16 * 9 * 5 FLOP per
  block, about 0.6 GFLOP for a 640 x 640 input (0.4 GFLOP for the 640 x 384 of a 16:9 photo),
  what YuNet's ~75 k parameters cost at that size. Its cost grows with the input's area, like
  the real detector's. The result enters obj_32, which is clamped to 1 when decoded.
- face_recognizer_costly.onnx: each 112 x 112 crop passes a 3 x 3 convolution of stride 2 to
  RECOGNIZER_CHANNELS channels at 56 x 56 and RECOGNIZER_LAYERS more of them: about 0.93 GFLOP
  per face, what SFace's MobileFaceNet-sized backbone costs per crop. The result enters fc1
  before the vectors are normalised.

Usage: make_costly_face_models.py OUTPUT_DIR
"""

import sys
from pathlib import Path

import numpy as np
from onnx import helper

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "models"))
import make_face_models as base  # noqa: E402

WEIGHT = 1e-6
DETECTOR_CHANNELS = 16
DETECTOR_LAYERS = 5
RECOGNIZER_CHANNELS = 64
RECOGNIZER_LAYERS = 4


def conv_stack(g, x, channels_in, channels, layers, first_stride):
    """A tanh convolution stack over x [N, channels_in, H, W]; returns its mean per item [N, 1]."""
    rng = np.random.default_rng(13)
    first = (rng.standard_normal((channels, channels_in, 3, 3)) /
             np.sqrt(9 * channels_in)).astype(np.float32)
    x = g.op("Tanh", [g.op("Conv", [x, g.const(first)], pads=[1, 1, 1, 1],
                           strides=[first_stride, first_stride])])
    # Every layer shares one weight tensor: the cost is in the arithmetic, not the file.
    shared = g.const((rng.standard_normal((channels, channels, 3, 3)) /
                      np.sqrt(9 * channels)).astype(np.float32))
    for _ in range(layers):
        x = g.op("Tanh", [g.op("Conv", [x, shared], pads=[1, 1, 1, 1])])
    mean = g.op("ReduceMean", [x], axes=[1, 2, 3], keepdims=0)  # [N]
    per_item = g.op("Unsqueeze", [mean, g.const(np.array([1], np.int64))])  # [N, 1]
    return g.op("Mul", [per_item, g.const(np.float32(WEIGHT))])


def with_cost(plain_save, target, add_stack):
    """plain_save that first routes output `target` through `add_stack(g)`."""
    def save(g, path, inputs, outputs, size):
        for node in g.nodes:
            if target in node.output:
                node.output[list(node.output).index(target)] = target + "_plain"
        extra = add_stack(g)
        if target == "obj_32":  # [1, cells, 1]
            extra = g.op("Unsqueeze", [extra, g.const(np.array([2], np.int64))])
        g.nodes.append(helper.make_node("Add", [target + "_plain", extra], [target]))
        plain_save(g, path, inputs, outputs, size)
    return save


def detector_stack(g):
    pooled = g.op("AveragePool", ["input"], kernel_shape=[4, 4], strides=[4, 4])
    scaled = g.op("Mul", [pooled, g.const(np.float32(1.0 / 255))])
    return conv_stack(g, scaled, 3, DETECTOR_CHANNELS, DETECTOR_LAYERS, 1)


def recognizer_stack(g):
    scaled = g.op("Mul", ["data", g.const(np.float32(1.0 / 255))])
    return conv_stack(g, scaled, 3, RECOGNIZER_CHANNELS, RECOGNIZER_LAYERS, 2)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    plain_save = base.save_padded
    try:
        base.save_padded = with_cost(plain_save, "obj_32", detector_stack)
        base.detector(out / "face_detector_costly.onnx")
        base.save_padded = with_cost(plain_save, "fc1", recognizer_stack)
        base.recognizer(out / "face_recognizer_costly.onnx")
    finally:
        base.save_padded = plain_save


if __name__ == "__main__":
    main()
