# Around docs/library.md's Python lines: a raw frame on disk, the palette's
# bytes, and a few frames of a video, as the lines take them.
import numpy as np

np.arange(512 * 640, dtype="<u2").tofile("frame.raw")
data = open("official_palette_live.bin", "rb").read()
frames = [np.full((512, 640), 1000 + 50 * k, np.uint16) + np.arange(640, dtype=np.uint16)
          for k in range(3)]
# excerpt
assert bgra.shape == (512, 640, 4)
