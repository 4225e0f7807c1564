#!/usr/bin/env python3
"""Longest search-palette frame while typing, over a Library of generated
embeddings, beside the same typing over a Library of three.

    xvfb-run -a -s "-screen 0 1280x1024x24" benchmarks/search_palette_frames.py BUILD_DIR [COUNT]

The program runs with --perf-log from a copy that has the generated test
model beside it; every frame with the palette open writes one
"[perf] search_palette_frame update_ms=..." line. Both runs type the same
queries in the Library scope; the figures are printed side by side.
"""
import array, os, random, shutil, sqlite3, subprocess, sys, tempfile, time

MODEL_KEY = "siglip2_base_patch16_224_int8"
# Seconds each query rests before it is erased; a folder for screenshots.
PAUSE = float(os.environ.get("PALETTE_FRAMES_PAUSE", "1.5"))
SHOTS = os.environ.get("PALETTE_FRAMES_SHOTS")


def make_library(root, count, program, env):
    # A first start creates the database with its schema.
    subprocess.run([program, "--screenshot", os.path.join(root, "first.png")], env=env, timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    db = sqlite3.connect(os.path.join(root, "library", "library.db"))
    # A pool of random vectors, cycled: the ranking's cost does not depend
    # on the values.
    rng = random.Random(7)
    pool = [array.array("f", (rng.gauss(0, 1) for _ in range(768))).tobytes() for _ in range(997)]
    now = int(time.time() * 1000)
    with db:
        for start in range(0, count, 10000):
            n = min(10000, count - start)
            db.executemany("INSERT INTO assets (original_path, filename, mime_type, width, height, file_size, imported_at)"
                           " VALUES (?, ?, 'image/png', 64, 64, 100, ?)",
                           [(f"generated-{start + i}.png", f"generated-{start + i}.png", now) for i in range(n)])
            first = db.execute("SELECT MAX(id) FROM assets").fetchone()[0] - n + 1
            db.executemany("INSERT INTO asset_embeddings (asset_id, model_key, dimension, status, embedding_blob, updated_at)"
                           " VALUES (?, ?, 768, 'ready', ?, ?)",
                           [(first + i, MODEL_KEY, pool[(start + i) % len(pool)], now) for i in range(n)])
    db.close()


def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)


def run(build, count):
    """The frame times of one typing session over `count` embeddings."""
    work = tempfile.mkdtemp(prefix="quorvel-palette-frames-")
    try:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        program = os.path.join(bin_dir, "quorvel")
        shutil.copy(os.path.join(build, "src", "quorvel"), program)
        shutil.copytree(os.path.join(build, "tests", "semantic_search", "test_models", "models"),
                        os.path.join(bin_dir, "models"))
        env = dict(os.environ, QUORVEL_LIBRARY_ROOT=os.path.join(work, "library"), HOME=work,
                   HF_ENDPOINT="http://127.0.0.1:9")
        make_library(work, count, program, env)
        err = open(os.path.join(work, "stderr.txt"), "w")
        proc = subprocess.Popen([program, "--perf-log"], env=env, stderr=err, stdout=subprocess.DEVNULL)
        window = ""
        for _ in range(300):
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)],
                                   capture_output=True, text=True).stdout.split()
            if found:
                window = found[0]
                break
            time.sleep(0.1)
        xdo("windowfocus", "--sync", window)
        time.sleep(1.0)
        xdo("keydown", "ctrl+f", "sleep", "0.1", "keyup", "ctrl+f")
        time.sleep(0.5)
        xdo("keydown", "Tab", "sleep", "0.1", "keyup", "Tab")  # the whole Library
        for text in ["red car", "blue sky at night", "portrait"]:
            xdo("type", "--delay", "70", text)
            time.sleep(PAUSE)
            if SHOTS:
                subprocess.run(["import", "-window", window, os.path.join(SHOTS, f"{count}-{text}.png")])
            for _ in text:
                xdo("key", "BackSpace")
            time.sleep(0.5)
        xdo("key", "Escape")
        time.sleep(0.3)
        proc.terminate()
        proc.wait(timeout=30)
        err.close()
        frames = []
        with_hits = 0
        lines = [l for l in open(os.path.join(work, "stderr.txt")) if l.startswith("[perf] search_palette_frame")]
        slowest = sorted(range(len(lines)), key=lambda i: -float(lines[i].split("update_ms=")[1].split()[0]))[:3]
        for i in slowest:
            print(f"slow frame {i} of {len(lines)}: {lines[i].strip()} (before: {lines[i - 1].strip() if i else '-'})",
                  file=sys.stderr)
        for line in open(os.path.join(work, "stderr.txt")):
            if line.startswith("[perf] search_palette_frame"):
                fields = dict(f.split("=") for f in line.split()[2:])
                frames.append(float(fields["update_ms"]))
                with_hits += int(fields["hits"]) > 0
        return frames, with_hits
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    sizes = [("anchor", 3), ("large", count)] if count > 3 else [("anchor", 3)]
    for label, n in sizes:
        frames, with_hits = run(build, n)
        frames.sort()
        p99 = frames[int(len(frames) * 0.99) - 1] if frames else 0
        print(f"search_palette_frames library={label} embeddings={n} frames={len(frames)} frames_with_hits={with_hits} "
              f"longest_ms={frames[-1] if frames else 0:.2f} p99_ms={p99:.2f} median_ms={frames[len(frames) // 2] if frames else 0:.2f}")


if __name__ == "__main__":
    main()
