# A 4000 x 3000 colour photo with a real photo's detail: the examples at
# their own scale, mirrored into a mosaic (as many coefficients survive as
# in a photo, not a smooth enlargement). Written as PPM, or as JPEG at
# quality 95 (a phone's file) when the name ends in .jpg. mosaic() makes
# one of any size (bench/labmemory.py's).
#   usage: python3 phone_photo.py EXAMPLES_DIR OUT.ppm|OUT.jpg
import sys
from PIL import Image, ImageOps


def mosaic(examples, width, height):
    tiles = [Image.open(examples + "/" + n).convert("RGB") for n in ("coffee.png", "rocket.jpg", "camera.png")]
    photo = Image.new("RGB", (width, height))
    k = 0
    for y in range(0, height, 400):
        for x in range(0, width, 600):
            t = tiles[k % 3]
            if (x // 600) % 2:
                t = ImageOps.mirror(t)
            if (y // 400) % 2:
                t = ImageOps.flip(t)
            photo.paste(t, (x, y))
            k += 1
    return photo


if __name__ == "__main__":
    photo = mosaic(sys.argv[1], 4000, 3000)
    if sys.argv[2].endswith(".jpg"):
        photo.save(sys.argv[2], quality=95)
    else:
        photo.save(sys.argv[2])
