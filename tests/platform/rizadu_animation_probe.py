#!/usr/bin/env python3
"""Decodes the movies that rizadu_animation_test left behind with ffprobe and ffmpeg and
checks them against its manifest: frame count, size, AVI rate, GIF duration, the colour of
each sample point in each frame and, where the test left the frames' own pixels beside the
movie, every pixel of every frame."""

import json
import os
import subprocess
import sys


def probe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=codec_name,width,height,r_frame_rate,nb_read_frames:format=duration",
         "-of", "json", path],
        check=True, capture_output=True, text=True).stdout
    data = json.loads(out)
    return data["streams"][0], data.get("format", {})


def decode(path):
    # Every frame as it is stored: no frames dropped or repeated for a constant output rate.
    return subprocess.run(
        ["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
        check=True, capture_output=True).stdout


def compare_whole(reference_path, pixels, entry):
    with open(reference_path, "rb") as f:
        reference = f.read()
    if len(reference) != len(pixels):
        return ["the reference holds %d bytes, the decoded frames %d" % (len(reference), len(pixels))]
    width, height, tolerance = entry["width"], entry["height"], entry["tolerance"]
    wrong, worst, first = 0, 0, None
    for at in range(0, len(pixels), 3):
        diff = max(abs(pixels[at + i] - reference[at + i]) for i in range(3))
        worst = max(worst, diff)
        if diff > tolerance:
            wrong += 1
            if first is None:
                pixel = at // 3
                frame, rest = divmod(pixel, width * height)
                first = "frame %d at %d,%d: %s, expected %s" % (
                    frame, rest % width, rest // width, tuple(pixels[at:at + 3]), tuple(reference[at:at + 3]))
    if wrong:
        return ["%d pixels differ by more than %d (at most %d); first: %s" % (wrong, tolerance, worst, first)]
    return []


def check(folder, entry):
    path = os.path.join(folder, entry["name"])
    problems = []
    stream, fmt = probe(path)
    if int(stream.get("nb_read_frames", -1)) != entry["frames"]:
        problems.append("frames %s, expected %d" % (stream.get("nb_read_frames"), entry["frames"]))
    if (stream["width"], stream["height"]) != (entry["width"], entry["height"]):
        problems.append("size %dx%d, expected %dx%d" % (stream["width"], stream["height"], entry["width"], entry["height"]))
    if entry["kind"] == "avi" and stream["r_frame_rate"] != entry["rate"]:
        problems.append("rate %s, expected %s" % (stream["r_frame_rate"], entry["rate"]))
    if entry["kind"] == "gif":
        duration = round(float(fmt.get("duration", 0)) * 1000)
        if abs(duration - entry["duration_ms"]) > 1:
            problems.append("duration %d ms, expected %d" % (duration, entry["duration_ms"]))
    pixels = decode(path)
    frame_bytes = entry["width"] * entry["height"] * 3
    if len(pixels) != frame_bytes * entry["frames"]:
        problems.append("decoded %d bytes, expected %d frames" % (len(pixels), entry["frames"]))
        return problems
    tolerance = entry["tolerance"]
    if entry.get("reference"):
        problems += compare_whole(os.path.join(folder, entry["reference"]), pixels, entry)
    for frame, x, y, r, g, b in entry["samples"]:
        at = frame * frame_bytes + (y * entry["width"] + x) * 3
        got = tuple(pixels[at:at + 3])
        if any(abs(a - e) > tolerance for a, e in zip(got, (r, g, b))):
            problems.append("frame %d at %d,%d: %s, expected %s" % (frame, x, y, got, (r, g, b)))
    return problems


def main():
    folder = sys.argv[1]
    manifest = os.path.join(folder, "manifest.json")
    if not os.path.exists(manifest):
        print("no manifest in %s: rizadu_animation_test did not finish" % folder)
        return 1
    with open(manifest) as f:
        entries = json.load(f)["files"]
    if not entries:
        print("the manifest lists no files")
        return 1
    failed = 0
    for entry in entries:
        try:
            problems = check(folder, entry)
        except subprocess.CalledProcessError as e:
            problems = ["ffprobe/ffmpeg failed: %s" % (e.stderr.decode() if isinstance(e.stderr, bytes) else e.stderr)]
        print("%-40s %s" % (entry["name"], "ok" if not problems else "FAILED"))
        for p in problems:
            print("    " + p)
        failed += bool(problems)
    print("%d of %d files decode as written" % (len(entries) - failed, len(entries)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
