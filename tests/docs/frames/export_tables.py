# Around docs/palette-export.md's Python lines: an 8-bit gray picture to
# colour, beside the files palette-export wrote.
import numpy as np

gray_8bit_image = np.tile(np.arange(256, dtype=np.uint8), (16, 1))
# excerpt
assert coloured.shape == (16, 256, 3) and cmap.N == 256
