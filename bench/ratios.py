#!/usr/bin/env python3
"""Prints each benchmark's ratio to its reference from one Google Benchmark run.

    bench/qex_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_out=run.json --benchmark_out_format=json
    bench/ratios.py run.json

Ratios are times per item (medians of the repetitions): below 1 is faster than the
reference. An item is what the benchmark counts (items, else bytes); a benchmark that
counts neither has one item per iteration, timed as it asked (real time or CPU time). Every
benchmark of the run is printed: a compared one with its reference and the ratio, a
reference with its time per item, a standalone one (listed in STANDALONE below, each with
the reason it has no reference) with its time per item. For runs with several threads the
line also gives the time per item against the same benchmark's one-thread run (items of
every thread counted).

The pairs (REFERENCE below): the script loops against the same loops in Lua 5.4; the
world's apply pass against a plain loop over the same modifiers; the broadphase against
Bullet's sweep and prune on the same boxes; the hull builder against Bullet's hull
computer on the same points, both keeping as many corners (the builder at the tolerance
that keeps the reference's count); the convex distance core against Bullet's GJK on the same pairs;
the hull contacts, the box-box contacts and the sphere-box and capsule-capsule agents against
ODE's dCollide on the same poses;
the triangle mesh's build and rays against Bullet's quantized mesh tree on the same triangles
and rays; the sphere and box sweeps over terrain triangles against Bullet's convex sweep test
on the same mesh, heights and paths; the registered rays and sphere casts against Bullet's
collision world's ray test and convex sweep test on the same objects, ground and paths; the
physics world, the hinge chain and the box pyramid against Bullet's discrete dynamics world
on the same bodies; the draw executor and the state cache against
the same draws sent straight to the device; the compressed big file's threads against
decoding its stored blocks directly; the XML reader at each size against its smallest size;
heaps and the block pools (the UI player's among them, beside the engine's FixedPool128) against the C
library's malloc on the same mix and thread count; the
job scheduler against a plain thread pool; the critical section against the C++ mutex; the
renderer's command queue against a vector under a mutex; the command lists' execute, visit
and swap against replaying the same calls from a flat array; the visibility query against
a brute-force frustum test of every object on the same scene and camera path; the
geometric build against welding the same corners with std::unordered_map; the probe
look-up against a walk of a uniform grid of tetrahedra; the sorts against the standard
sorts (the physics broad phase's eight radix passes among them); a skeleton's 128-bone
owner pose against a loop of mth::Matrix44::Compose; the sound engine's Vorbis decoder
against vorbisfile decoding the same streams from memory; a cloth's read and clone against
copying its arrays with memcpy; the UI player's text hash table against std::unordered_map,
its compositing and gradient spans against pixman on the same pixels, its tessellator and
trapezoid emitter against the GLU tessellator on the same outlines (curves flattened to the
same points), its render traversal of 500 cached-mesh shapes against drawing the same vertex
sets directly, and its script objects'
members and arrays against a Lua 5.4 table; the network's point query against a scan of the
same node boxes; a cloth's solver steps, mapped-mesh update and mesh collision against scalar
loops of the same constraints, formulas and tests; a cloth's particle hierarchies' refit and box queries against
Bullet's dynamic tree over the same particle boxes; and the rest against the plain
loops named in their files; the mesh agents' contacts against Bullet's contact pair test
on the same mesh and placements; the 64 voices' engine frame and mix against the same voices
mixed alone; the pathfinder's path queries against Detour's nearest-polygon and path
queries on the same triangles and pairs, and its smoothing against Detour's straight paths
over the same corridors; the cloth's primitive collision pass against a scalar loop over
every particle and collider; the UI player's number writing and reading against to_chars
and from_chars; the UI player's markup tokenizer against expat on the same document; the UI
player's Array sort against std::stable_sort with the same comparisons on the same
values; the UI player's script bitmaps' copyPixels, colorTransform and floodFill against
plain loops doing the same per-pixel work (a row copy, the same integer formulas, a plain
scanline fill); the UI module data's advance of its players against advancing the same
players directly; the movies' text lookup against fmt's format of the same text; the text
field's layout against a greedy wrap of the same cells; the UI player's action interpreter and the engine's script VM on the player
benchmark's counting and call loops, and the interpreter's arithmetic loop, against the
same loops in Lua 5.4. Where the two sides
of a pair do unequal work, the line says what differs (UNEQUAL below), and it lists every
counter both sides report whose values differ.

Multi-thread benchmarks run with 1, 2, 4, ... threads up to as many as the process has
processors (bench/threadcounts.h), never more.

Exit status 1 when a benchmark of the run has neither a reference nor an entry in
STANDALONE, so that a new benchmark without one is caught.

    bench/ratios.py --markdown run1.json run2.json run3.json

prints instead one Markdown table of every compared pair (the table of docs/benchmarks.md):
benchmark, reference, whether the two sides do equal work (the UNEQUAL note where not),
the median of the runs' ratios, the goal set for the pair (GOALS below, "-" where none
was set) and whether it is met.
"""
import json
import re
import sys

# Benchmarks measured alone, with the reason.
STANDALONE = {
    "BM_RX3ParticleUpdate": "the particle update's curves have no outside peer doing the same work",
}

# Fixed pairs: benchmark -> reference.
PAIRS = {
    "BM_ScriptTrackLoop": "BM_LuaLoop",
    "BM_ScriptCallLoop": "BM_LuaCallLoop",
    "BM_WorldApplyPass": "BM_PlainApplyLoop",
    "BM_SnpUpdateMoved": "BM_BulletAxisSweepUpdate",
    "BM_MotionBroadPhaseUpdate": "BM_BulletDbvtUpdate",
    "BM_MotionWorldFreeFall": "BM_BulletWorldFreeFall",
    "BM_MotionHingeChain": "BM_BulletHingeChain",
    "BM_MotionBoxPyramid": "BM_BulletBoxPyramid",
    "BM_MotionTimeOfImpactSphereBox": "BM_BulletGjkConvexCastSphereBox",
    "BM_MotionTimeOfImpactBoxBox": "BM_BulletGjkConvexCastBoxBox",
    "BM_MotionTimeOfImpactSphereCapsule": "BM_BulletGjkConvexCastSphereCapsule",
    "BM_MotionTimeOfImpactBoxCapsule": "BM_BulletGjkConvexCastBoxCapsule",
    "BM_MotionHullQueryAndContactsBoxBox": "BM_OdeCollideBoxBox",
    "BM_MotionCollideSphereBox": "BM_OdeCollideSphereBox",
    "BM_MotionCollideCapsuleCapsule": "BM_OdeCollideCapsuleCapsule",
    "BM_MotionBoxBoxCollide": "BM_OdeBoxBoxCollide",
    "BM_MotionMeshBuild": "BM_BulletBvhMeshBuild",
    "BM_MotionMeshRays": "BM_BulletBvhMeshRays",
    "BM_MotionSweepSphereMeshFirst": "BM_BulletSweepSphereMeshFirst",
    "BM_MotionSweepSphereMeshEvery": "BM_BulletSweepSphereMeshEvery",
    "BM_MotionSweepBoxMeshFirst": "BM_BulletSweepBoxMeshFirst",
    "BM_MotionSweepBoxMeshEvery": "BM_BulletSweepBoxMeshEvery",
    "BM_MotionSweepSphereFieldFirst": "BM_BulletSweepSphereFieldFirst",
    "BM_MotionSweepSphereFieldEvery": "BM_BulletSweepSphereFieldEvery",
    "BM_MotionSweepBoxFieldFirst": "BM_BulletSweepBoxFieldFirst",
    "BM_MotionSweepBoxFieldEvery": "BM_BulletSweepBoxFieldEvery",
    "BM_MotionCastRays": "BM_BulletWorldRayTest",
    "BM_MotionCastSpheres": "BM_BulletWorldSphereSweep",
    "BM_DrawElements_Executor": "BM_DrawElements_Direct",
    "BM_DrawFrame_StateCache": "BM_DrawFrame_Direct",
    "BM_RawDecodeAndCopy_Lzo/real_time": "BM_RawDecode_Lzo/real_time",
    "TempFrame32_Temp": "TempFrame32_CHeap",
    "BM_RenderParamBlendViews": "BM_RenderParamCopyResults",
    "BM_RX3_PrimitiveListSort": "BM_RX3_PrimitiveListStdSort",
    "BM_RX3_StageEvaluate": "BM_RX3_StageExport",
    "BM_RX3_InstanceBatcherBuildAndDraw": "BM_RX3_InstanceBatcherUnbatchedDraw",
    "BM_RX3_ParticleVertexReserve": "BM_PlainBumpReserve",
    "BM_RX3_SpriteBatchAddSprites": "BM_PlainRingSpriteBatches",
    "BM_PlainRingSpriteBatches": "BM_PlainLinearSpriteBatches",
    "BM_AnimBlendTree_Vector": "BM_AnimBlendTree_Reference",
    "BM_SklOwnerPose_Vector": "BM_SklOwnerPose_Compose",
    "BM_RX3_GeometricBuildGrid": "BM_RX3_GeometricWeldUnorderedMap",
    "BM_ProbeLookUpGrid": "BM_ProbeLookUpUniformGrid",
    "BM_RX3_ShadowMapPoolAssign": "BM_RX3_ShadowMapPoolLodOnly",
    "BM_VifFarm_AddAndRebuild_Instanced": "BM_VifFarm_AddAndRebuild_PerInstance",
    "BM_Matrix_Mul4x4": "BM_Matrix_MulPlainLoop",
    "BM_Matrix_Mul4x4Sse": "BM_Matrix_MulPlainLoop",
    "BM_Matrix_Invert4x4Sse": "BM_Matrix_Invert4x4",
    "BM_RX3SortRecords": "BM_RX3SortRecordsStdSort",
    "BM_MotionRadixPasses": "BM_MotionRadixStdSort",
    "BM_MotionBuildConvexHull": "BM_BulletConvexHullComputer",
    "BM_MotionConvexDistanceBoxBox": "BM_BulletGjkBoxBox",
    "BM_MotionConvexDistanceBoxSegment": "BM_BulletGjkBoxCapsule",
    "BM_RX3ParticleSprites32": "BM_RX3ParticleSpritesPlainLoop",
    "BM_RX3_CommandListExecute/manual_time": "BM_FlatCommandReplay/manual_time",
    "BM_RX3_CommandListFrame/manual_time": "BM_FlatCommandRecordAndReplay/manual_time",
    "BM_SLibVorbisDecodeWave": "BM_VorbisfileDecodeStreams",
    "BM_MotionClothRead": "BM_ClothArraysMemcpy",
    "BM_MotionClothClone": "BM_ClothArraysMemcpy",
    "BM_MotionClothTreeRefit": "BM_BulletDbvtClothRefit",
    "BM_MotionClothGridRefit": "BM_BulletDbvtClothRefit",
    "BM_MotionClothTreeQueries": "BM_BulletDbvtClothQueries",
    "BM_MotionClothGridQueries": "BM_BulletDbvtClothQueries",
    "BM_MotionClothSolverSteps": "BM_ClothScalarSolverSteps",
    "BM_MotionClothMappedMeshUpdate": "BM_ClothScalarMappedMeshUpdate",
    "BM_MotionClothMeshCollision": "BM_ClothScalarMeshCollision",
    "BM_MotionClothPrimitiveCollision": "BM_ClothScalarPrimitiveCollision",
    "BM_MotionMeshSphereCollide": "BM_BulletMeshSphereContactPairTest",
    "BM_MotionMeshBoxCollide": "BM_BulletMeshBoxContactPairTest",
    "BM_TovarComputePath": "BM_DetourFindPath",
    "BM_TovarSmoothPath": "BM_DetourFindStraightPath",
    "BM_EngineVoicesFrameAndQuantum/manual_time": "BM_FAudioVoicesQuantum/manual_time",
    "BM_WispFormatText": "BM_SnprintfFormatText",
    "BM_WispCrc32": "BM_ZlibCrc32",
    "BM_WispHashTableTextKeys": "BM_StdUnorderedMapTextKeys",
    "BM_WispCompositeOver": "BM_PixmanCompositeOver",
    "BM_WispLinearGradient": "BM_PixmanLinearGradient",
    "BM_WispLinearGradientDiagonal": "BM_PixmanLinearGradientDiagonal",
    "BM_WispRadialGradient": "BM_PixmanRadialGradient",
    "BM_WispFormatNumber": "BM_ToCharsFormatNumber",
    "BM_WispTessellateStar": "BM_GluTessellateStar",
    "BM_WispRenderTraversal": "BM_WispDrawVertexSets",
    "BM_WispTessellateGlyphs": "BM_GluTessellateGlyphs",
    "BM_WispTessellateHoleGrid": "BM_GluTessellateHoleGrid",
    "BM_WispParseDecimal": "BM_FromCharsParseDecimal",
    "BM_WispXmlTokenizeDocument": "BM_ExpatParseDocument",
    "BM_NetFindNodeAtPoint/20": "BM_NetLinearBoxScan/20",
    "BM_NetFindNodeAtPoint/200": "BM_NetLinearBoxScan/200",
    "BM_WispMemberSetGet/4": "BM_LuaFieldSetGet/4",
    "BM_WispMemberSetGet/64": "BM_LuaFieldSetGet/64",
    "BM_WispArrayPushRead/0": "BM_LuaArrayPushRead",
    "BM_WispArrayPushRead/1": "BM_LuaArrayPushRead",
    "BM_WispArraySortNumbers": "BM_StdStableSortWispNumbers",
    "BM_WispArraySortTexts": "BM_StdStableSortWispTexts",
    "BM_WispActionLoop": "BM_WispLuaLoop",
    "BM_WispTrackLoop": "BM_WispLuaLoop",
    "BM_WispActionCallLoop": "BM_WispLuaCallLoop",
    "BM_WispTrackCallLoop": "BM_WispLuaCallLoop",
    "BM_WispActionArithmeticLoop": "BM_WispLuaArithmeticLoop",
    "BM_WispBitmapCopyPixels": "BM_PlainCopyPixels",
    "BM_WispBitmapColorTransform": "BM_PlainColorTransform",
    "BM_WispBitmapFloodFill": "BM_PlainFloodFill",
    "BM_UiAdvanceAll": "BM_UiAdvancePlayersDirectly",
    "BM_WispTextLookup": "BM_FmtFormat",
    "BM_FieldLayout": "BM_GreedyWrapReference",
}

# Pairs whose two sides do unequal work: what differs, printed on the benchmark's line after
# "UNEQUAL WORK:". Besides these, a line shows after "counters differ:" every counter that the
# benchmark and its reference both report with values more than 1 % apart (points kept,
# contacts, hits, but also results such as device calls saved), so a difference nobody wrote
# down is seen too.
UNEQUAL = {
    "BM_WispTextLookup": "ours also hashes the key and asks the object's text list for the pattern; fmt formats "
                         "a pattern it is given",
    "BM_FieldLayout": "ours also measures each glyph through the field's font and builds its line records and "
                      "formats; the reference only splits cells into lines",
    "BM_WispArraySortNumbers": "ours also copies the 10,000 elements out of the Array and writes the moved ones back "
                               "through the object model",
    "BM_WispArraySortTexts": "ours also copies the 10,000 elements out of the Array and writes the moved ones back "
                             "through the object model",
    "BM_MotionBoxBoxCollide": "both keep at most four contacts a pair, each by its own rule (about 3.0 a pair "
                              "against ODE's 2.5)",
    "BM_MotionHullQueryAndContactsBoxBox": "the general hull query tests the twelve edges' pairs, ODE fifteen fixed "
                                           "axes; about 1.19 contacts a pair against ODE's 1.13",
    "BM_EngineVoicesFrameAndQuantum/manual_time": "ours also runs the engine frame (64 voices' levels, matrices and "
                                                  "pitch); the reference mixes the quantum only",
    "BM_MotionMeshSphereCollide": "ours keeps at most 500 contacts after its per-key normal filter; "
                                  "Bullet reports what its manifolds hold",
    "BM_MotionMeshBoxCollide": "ours keeps at most 500 contacts after its per-key normal filter; "
                                  "Bullet reports what its manifolds hold",
    "BM_WispTessellateStar": "ours writes two triangles per trapezoid step, GLU a triangulation of its own",
    "BM_WispTessellateGlyphs": "ours writes two triangles per trapezoid step, GLU a triangulation of its own",
    "BM_WispTessellateHoleGrid": "ours writes two triangles per trapezoid step, GLU a triangulation of its own",
    "BM_WispXmlTokenizeDocument": "ours copies every tag name, attribute and text into its token and decodes it; "
                                  "expat hands its buffers to empty handlers",
}

# Ratio goals set for pairs that trailed their reference (the rest have none).
GOALS = [
    (r"BM_WispAction(Call|Arithmetic)?Loop", 2.0),
    (r"BM_WispArrayPushRead/\d+", 1.5),
    (r"BM_WispLinearGradient", 1.0),
    # Heaps under two threads: against their own one-thread time per item.
    (r"(Live64|RandomUniform|RandomSmall)<(EngineHeap|NewHeap)>/real_time/threads:2", 1.5, "one thread"),
    (r"(RandomUniform|ReallocGrowth)<DlHeap>", 1.5),
    (r"RandomUniform<EngineHeap>/real_time/threads:1", 1.5),
    (r"BM_MotionCastRays|BM_MotionMeshRays", 1.2),
    (r"BM_TovarSmoothPath", 1.0),
    (r"BM_WispFormatNumber|BM_WispParseDecimal|BM_WispCrc32", 1.2),
]


def goal(name):
    """The goal of a benchmark and what it is measured against (its reference or its one-thread run)."""
    for pattern, value, *against in GOALS:
        if re.fullmatch(pattern, name):
            return value, (against[0] if against else "reference")
    return None, None


# Counters that are settings or timings, not a measure of the work done.
NOT_WORK = {"iterations"}

# Patterns: (benchmark regex, reference template).
PATTERNS = [
    (r"BM_JobScheduler_(.*)", r"BM_ThreadPool_\1"),
    (r"BM_IntHashMap(.*)", r"BM_UnorderedMap\1"),
    (r"BM_PackThreads_(\w+)/\d+/real_time", r"BM_RawDecode_\1/real_time"),
    (r"BM_PackStream_(\w+)/\d+/real_time", r"BM_RawDecode_\1/real_time"),
    (r"(Xml\w+)/(?!10000$)\d+", r"\1/10000"),
    (r"BM_AnimDecodeFrameSet_Vector(.*)", r"BM_AnimDecodeFrameSet_Reference\1"),
    (r"BM_RX3_PushCommand(.*)", r"BM_MutexVector_Append\1"),
    (r"BM_RX3ParticleDepthSort/(\d+)", r"BM_RX3ParticleDepthSortStd/\1"),
    (r"BM_RX3_VisibilityQuery/(\d+)", r"BM_BruteForceFrustum/\1"),
    (r"SharedLock<KeelSection>(.*)", r"SharedLock<StdMutex>\1"),
    (r"(\w+)<(?:EngineHeap|NewHeap|DlHeap|BareDlHeap|FixedHeap<\d+>|MotionBlockPool|WispFixedPool|WispHeap|"
     r"EngineFixedPool128)>(.*)", r"\1<CHeap>\2"),
]


# What the references look like, so that a reference whose benchmark a filter left out of
# the run is still known as one.
REFERENCE_PATTERNS = [re.escape(name) for name in set(PAIRS.values())] + [
    r"BM_ThreadPool_.*", r"BM_UnorderedMap.*", r"BM_RawDecode_\w+/real_time", r"Xml\w+/10000",
    r"BM_AnimDecodeFrameSet_Reference.*", r"BM_MutexVector_Append.*", r"BM_RX3ParticleDepthSortStd/\d+",
    r"BM_BruteForceFrustum/\d+", r"SharedLock<StdMutex>.*", r"\w+<CHeap>.*",
]


def is_reference(name):
    return any(re.fullmatch(pattern, name) for pattern in REFERENCE_PATTERNS)


def reference(name):
    if name in PAIRS:
        return PAIRS[name]
    for pattern, template in PATTERNS:
        m = re.fullmatch(pattern, name)
        if m:
            return m.expand(template)
    return None


def seconds_per_item(r):
    """Time per item of one result; an iteration is one item when the benchmark counts none."""
    per_second = r.get("items_per_second", r.get("bytes_per_second"))
    if per_second:
        return 1.0 / per_second
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[r.get("time_unit", "ns")]
    timed = r["run_name"]
    time = r["real_time"] if "/real_time" in timed or "/manual_time" in timed else r["cpu_time"]
    return time * scale


# Keys of a result that are Google Benchmark's own; the rest are the benchmark's counters.
OWN_KEYS = {
    "name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
    "repetition_index", "threads", "iterations", "real_time", "cpu_time", "time_unit",
    "items_per_second", "bytes_per_second", "aggregate_name", "aggregate_unit", "label",
    "error_occurred", "error_message",
}


def load(path):
    """Time per item and counters of every benchmark of a run, from the medians where there are some."""
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    per_item = {}
    counters = {}
    medians = set()
    for r in runs:
        name = r["run_name"]
        aggregate = r.get("aggregate_name")
        if aggregate and aggregate != "median":
            continue
        if aggregate == "median":
            medians.add(name)
        elif name in medians:
            continue  # a repetition beside its median
        if r.get("error_occurred"):
            continue
        per_item[name] = seconds_per_item(r)
        counters[name] = {k: v for k, v in r.items()
                          if k not in OWN_KEYS and k not in NOT_WORK and isinstance(v, (int, float))}
    return per_item, counters


def unequal_work(name, ref, counters):
    """The written note on what the pair does differently, and the counters both report that differ."""
    mine, theirs = counters.get(name, {}), counters.get(ref, {})
    differing = []
    for key in sorted(set(mine) & set(theirs)):
        a, b = mine[key], theirs[key]
        if abs(a - b) > 0.01 * max(abs(a), abs(b)):
            differing.append(f"{key} {a:.4g} vs {b:.4g}")
    return UNEQUAL.get(name), differing


def show(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:9.3f} {unit}"
    return f"{seconds / 1e-9:9.3f} ns"


def main(path):
    per_item, counters = load(path)
    references = {}
    for name in per_item:
        ref = reference(name)
        if ref:
            references.setdefault(ref, []).append(name)

    print(f"{'benchmark':58} {'per item':>12} {'vs reference':>12} {'vs 1 thread':>12}  reference")
    missing = []
    for name, t in per_item.items():
        ref = reference(name)
        line = f"{name:58} {show(t):>12}"
        if ref:
            if ref in per_item:
                line += f" {t / per_item[ref]:12.2f}"
            else:
                line += f" {'-':>12}"
            one = re.sub(r"threads:\d+", "threads:1", name)
            line += f" {t / per_item[one]:12.2f}" if one != name and one in per_item else f" {'':12}"
            line += f"  {ref}" + ("" if ref in per_item else " (not in this run)")
            note, differing = unequal_work(name, ref, counters)
            if note:
                line += "; UNEQUAL WORK: " + note
            if differing:
                line += "; counters differ: " + ", ".join(differing)
        elif name in references or is_reference(name):
            line += f" {'':12} {'':12}  reference of " + (", ".join(references[name]) if name in references
                                                          else "benchmarks not in this run")
        elif name in STANDALONE:
            line += f" {'':12} {'':12}  standalone: {STANDALONE[name]}"
        else:
            line += f" {'':12} {'':12}  NEITHER A REFERENCE NOR STANDALONE"
            missing.append(name)
        print(line)
    if missing:
        sys.stderr.write("ratios: benchmarks with neither a reference nor an entry in STANDALONE: "
                         + ", ".join(missing) + "\n")
        return 1
    return 0


def markdown(paths):
    """One table row per compared pair; the ratio is the median of the runs' ratios."""
    runs = [load(path) for path in paths]
    names = [n for n in runs[0][0] if reference(n)]
    print("| benchmark | reference | work | ratio | goal | met |")
    print("|---|---|---|---|---|---|")
    for name in names:
        ref = reference(name)
        ratios = sorted(per_item[name] / per_item[ref] for per_item, _ in runs
                        if name in per_item and ref in per_item)
        if not ratios:
            continue
        ratio = ratios[len(ratios) // 2]
        note, differing = unequal_work(name, ref, runs[0][1])
        work = "unequal: " + note if note else "equal"
        if differing:
            work += " (counters differ: " + ", ".join(differing) + ")"
        target, against = goal(name)
        measured = ratio
        shown = "-" if target is None else f"<= {target:g}"
        if against == "one thread":
            one = re.sub(r"threads:\d+", "threads:1", name)
            selves = sorted(per_item[name] / per_item[one] for per_item, _ in runs
                            if name in per_item and one in per_item)
            measured = selves[len(selves) // 2] if selves else float("inf")
            shown += f" against one thread ({measured:.2f})"
        met = "-" if target is None else ("yes" if measured <= target else "no")
        cell = lambda text: text.replace("|", "\\|")
        print(f"| `{cell(name)}` | `{cell(ref)}` | {cell(work)} | {ratio:.2f} | {shown} | {met} |")
    return 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--markdown":
        sys.exit(markdown(sys.argv[2:] or ["run.json"]))
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "run.json"))
