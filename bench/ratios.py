#!/usr/bin/env python3
"""Prints each benchmark's ratio to its reference from one Google Benchmark run.

    bench/qex_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_out=run.json --benchmark_out_format=json
    bench/ratios.py run.json

Ratios are times per item or per byte (medians of the repetitions): below 1 is
faster than the reference. The script loops compare with the same loops in Lua 5.4.
The world's apply pass compares with a plain loop over the same modifiers; the
broadphase's incremental update with Bullet's sweep and prune on the same boxes; the draw
executor with the same draws sent straight to the device; the state cache's frame
with the same frame sent straight to the device; reading a compressed big file through
the loader and expander threads with decoding its stored blocks directly; the XML
reader at each size with the same document shape at its smallest size. Heaps and the
physics library's block pool compare with CHeap (the C library's malloc) of the same mix
and thread count; the job scheduler with the plain thread pool; the library's critical section
with the C++ library's mutex; the renderer's command queue with appends to a vector under a mutex; a texture stage's CPU
evaluation with exporting it into a draw packet's transform slot; the render-parameter
blend of four views with copying the four result blocks; a primitive list's sort for a
view with std::sort of the same key and index entries; the instance batcher and the Z colour
pass after it with the same objects drawn unbatched; the particle vertex buffer's
reservations with a plain bump allocator; the sprite batch registry's AddSprites with a
linear search over plain batches; the compressed-clip decoders with their scalar reference
on the same frame set; the blend-tree evaluator with scalar decoding and blending (acosf, sinf); a
skeleton's 128-bone owner pose with a loop of mth::Matrix44::Compose. For runs with
several threads it also prints time per item against the same benchmark's
one-thread run (items of every thread counted). Benchmarks that are neither compared
nor a reference are listed at the end, so that a new benchmark without one shows.
"""
import json
import re
import sys


def main(path):
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    rate = {}
    for r in runs:
        if r.get("aggregate_name", "median") != "median":
            continue
        per_second = r.get("items_per_second", r.get("bytes_per_second"))
        if per_second:
            rate[r["run_name"]] = per_second

    def reference(name):
        if name.startswith("BM_JobScheduler_"):
            return name.replace("BM_JobScheduler_", "BM_ThreadPool_")
        if name.startswith("BM_IntHashMap"):
            return name.replace("BM_IntHashMap", "BM_UnorderedMap")
        if name == "BM_ScriptTrackLoop":
            return "BM_LuaLoop"
        if name == "BM_ScriptCallLoop":
            return "BM_LuaCallLoop"
        if name == "BM_WorldApplyPass":
            return "BM_PlainApplyLoop"
        if name == "BM_SnpUpdateMoved":
            return "BM_BulletAxisSweepUpdate"
        if name == "BM_DrawElements_Executor":
            return "BM_DrawElements_Direct"
        if name == "BM_DrawFrame_StateCache":
            return "BM_DrawFrame_Direct"
        m = re.match(r"BM_PackThreads_(\w+)/\d+/real_time$", name)
        if m:
            return f"BM_RawDecode_{m.group(1)}/real_time"
        if name == "BM_RawDecodeAndCopy_Lzo/real_time":
            return "BM_RawDecode_Lzo/real_time"
        m = re.match(r"(Xml\w+)/(\d+)$", name)
        if m and m.group(2) != "10000":
            return f"{m.group(1)}/10000"
        if name == "TempFrame32_Temp":
            return "TempFrame32_CHeap"
        if name == "BM_RenderParamBlendViews":
            return "BM_RenderParamCopyResults"
        if name == "BM_RX3_PrimitiveListSort":
            return "BM_RX3_PrimitiveListStdSort"
        if name == "BM_RX3_StageEvaluate":
            return "BM_RX3_StageExport"
        if name == "BM_RX3_InstanceBatcherBuildAndDraw":
            return "BM_RX3_InstanceBatcherUnbatchedDraw"
        if name == "BM_RX3_ParticleVertexReserve":
            return "BM_PlainBumpReserve"
        if name == "BM_RX3_SpriteBatchAddSprites":
            return "BM_PlainLinearSpriteBatches"
        if name == "BM_SklOwnerPose_Vector":
            return "BM_SklOwnerPose_Compose"
        if name.startswith("BM_AnimDecodeFrameSet_Vector") or name == "BM_AnimBlendTree_Vector":
            return name.replace("_Vector", "_Reference")
        if name.startswith("BM_RX3_PushCommand"):
            return name.replace("BM_RX3_PushCommand", "BM_MutexVector_Append")
        if name.startswith("SharedLock<KeelSection>"):
            return name.replace("KeelSection", "StdMutex")
        ref = re.sub(r"<(EngineHeap|NewHeap|DlHeap|BareDlHeap|FixedHeap<\d+>|MotionBlockPool)>", "<CHeap>", name)
        return ref if ref != name else None

    print(f"{'benchmark':60} {'vs reference':>12} {'vs 1 thread':>12}")
    covered = set()
    for name, ips in rate.items():
        ref = reference(name)
        if not ref or ref not in rate:
            continue
        covered.update((name, ref))
        line = f"{name:60} {rate[ref] / ips:12.2f}"
        one = re.sub(r"threads:\d+", "threads:1", name)
        if one != name and one in rate:
            line += f" {rate[one] / ips:12.2f}"
        print(line)
    alone = [name for name in rate if name not in covered]
    if alone:
        print("without a reference in this run: " + ", ".join(alone))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "run.json")
