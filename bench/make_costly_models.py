#!/usr/bin/python3
"""Writes stand-ins of the embedding model that cost about what the real model costs to run.

They are the test stand-ins of tests/models/make_models.py (same inputs, outputs and results)
with a stack of convolutions added whose result enters the output at a negligible weight
(1e-6 times a mean of values bounded by tanh), so that the work cannot be skipped and the
vectors stay the stand-ins' own after quantisation.

- text_costly.onnx: the token ids, as a [B, 768, L, 1] signal, pass TEXT_LAYERS convolutions of
  768 channels with a 3 x 1 kernel: 2 * 768 * 768 * 3 * TEXT_LAYERS, about 0.2 GFLOP per token,
  what the real text model's ~100 M parameters outside the embedding table cost per token. A
  text chunk of 1200 characters (~310 tokens with its title) costs ~60 GFLOP; a picture's
  prompt of 140 image tokens ~28 GFLOP.
- vision_costly.onnx: the [1, P, 768] patches pass VISION_LAYERS such convolutions:
  ~42 MFLOP per patch, so a picture at the standard budget (1260 patches) costs ~53 GFLOP, what
  a ~200 M-parameter encoder costs when its weights apply once per output token.

Usage: make_costly_models.py OUTPUT_DIR
"""

import sys
from pathlib import Path

import numpy as np
from onnx import TensorProto

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "models"))
import make_models as base  # noqa: E402

CHANNELS = 768
TEXT_LAYERS = 56
VISION_LAYERS = 12
WEIGHT = 1e-6


class CostlyGraph(base.Graph):
    """A Graph whose saved output gets the convolution stack of `signal` added."""

    def __init__(self, layers):
        super().__init__()
        self.layers = layers
        self.signal = None  # [1 or B, channels_in, positions, 1]

    def conv_stack(self, x, channels_in):
        rng = np.random.default_rng(11)
        first = (rng.standard_normal((CHANNELS, channels_in, 3, 1)) /
                 np.sqrt(3 * channels_in)).astype(np.float32)
        x = self.op("Tanh", [self.op("Conv", [x, self.const(first)], pads=[1, 0, 1, 0])])
        # Every layer shares one weight tensor: the cost is in the arithmetic, not the file.
        shared = self.const((rng.standard_normal((CHANNELS, CHANNELS, 3, 1)) /
                             np.sqrt(3 * CHANNELS)).astype(np.float32))
        for _ in range(self.layers):
            x = self.op("Tanh", [self.op("Conv", [x, shared], pads=[1, 0, 1, 0])])
        return self.op("Mul", [self.op("ReduceMean", [x], keepdims=0),
                               self.const(np.float32(WEIGHT))])

    def save(self, path, inputs, output_name, output_value, output_shape):
        signal, channels_in = self.signal
        extra = self.conv_stack(signal, channels_in)
        super().save(path, inputs, output_name, self.op("Add", [output_value, extra]),
                     output_shape)


def costly(builder, layers, signal):
    """Runs a make_models builder with a CostlyGraph fed by `signal(graph)`."""
    def make(path):
        original = base.Graph

        def graph_factory():
            g = CostlyGraph(layers)
            g.signal = signal(g)
            return g
        base.Graph = graph_factory
        try:
            builder(path)
        finally:
            base.Graph = original
    return make


def text_signal(g):
    ids = g.op("Cast", ["input_ids"], to=TensorProto.FLOAT)  # [B, L]
    scaled = g.op("Mul", [ids, g.const(np.float32(1.0 / 262144))])
    return g.op("Unsqueeze", [scaled, g.const(np.array([1, 3], np.int64))]), 1  # [B, 1, L, 1]


def vision_signal(g):
    patches = g.op("Transpose", ["pixel_values"], perm=[0, 2, 1])  # [1, 768, P]
    return g.op("Unsqueeze", [patches, g.const(np.array([3], np.int64))]), 768


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    costly(base.text_model, TEXT_LAYERS, text_signal)(out / "text_costly.onnx")
    costly(base.vision_model, VISION_LAYERS, vision_signal)(out / "vision_costly.onnx")


if __name__ == "__main__":
    main()
