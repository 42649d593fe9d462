#!/usr/bin/env bash
# Builds a DXtrade message fuzz target with clang-14 libFuzzer (ASan + UBSan)
# and runs it for FUZZ_SECONDS (default 60) over the seed corpus.
#
#   scripts/fuzz.sh                 # build + 60 s run
#   FUZZ_SECONDS=300 scripts/fuzz.sh
#   scripts/fuzz.sh path/to/input   # replay one input (e.g. a crash) and exit
#   FUZZ_TARGET=dxtrade_messages_diff scripts/fuzz.sh
#       the differential target: the direct decoder against the DOM decoder,
#       failing on any difference in the decoded messages
#   FUZZ_TARGET=tws_decode scripts/fuzz.sh
#       the TWS socket bytes: frame reader and the decoder of every incoming
#       message type (seeds tests/fuzz/tws_corpus)
#
# Cost: about 40 s to compile on two cores, plus the run. Not part of
# scripts/test.sh for that reason. New corpus entries go to the build
# directory; the checked-in seeds are only read. A crash leaves its input as
# $BUILD/crash-* and the script fails; keep such inputs as regression cases.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_TO_RUN="${FUZZ_SECONDS:-60}"
CXX="${FUZZ_CXX:-clang++-14}"
NAME="${FUZZ_TARGET:-dxtrade_messages}"
TARGET="$BUILD/${NAME}_fuzz"

mkdir -p "$BUILD/corpus-$NAME"

# The target compiles the sources it needs directly: the CMake build uses g++.
SOURCES=(
  "$ROOT/tests/fuzz/${NAME}_fuzz.cpp"
  "$ROOT"/core/src/dxtrade/messages/*.cpp
  "$ROOT/core/src/json_fields.cpp"
  "$ROOT/core/src/types.cpp"
  "$ROOT/core/src/float_text.cpp"
)

SEEDS="$ROOT/tests/fuzz/corpus"
DICT="$ROOT/tests/fuzz/dxtrade_messages.dict"
if [[ "$NAME" == tws_decode ]]; then
  SOURCES=("$ROOT/tests/fuzz/tws_decode_fuzz.cpp" "$ROOT"/tws/{wire,decode,utf8,error}.cpp)
  SEEDS="$ROOT/tests/fuzz/tws_corpus"
  DICT="$ROOT/tests/fuzz/tws_decode.dict"
fi

# Any header the target may include counts: a header-only change rebuilds it.
newest_source=$(ls -t "${SOURCES[@]}" "$ROOT"/include/lodestar/core/*.hpp \
  "$ROOT"/include/lodestar/dxtrade/message*.hpp "$ROOT"/include/lodestar/dxtrade/envelope*.hpp \
  "$ROOT"/core/src/dxtrade/messages/*.hpp "$ROOT"/tests/unit/dxtrade_message_diff.hpp \
  "$ROOT"/include/lodestar/tws/*.hpp "$ROOT"/tws/*.hpp "$ROOT"/tests/unit/tws_samples.hpp | head -1)
if [[ ! -x "$TARGET" || "$newest_source" -nt "$TARGET" ]]; then
  echo "building $TARGET" >&2
  "$CXX" -std=c++20 -g -O1 -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$ROOT/include" -I"$ROOT/core/src" -I"$ROOT/tws" -I"$ROOT/tests/unit" \
    -DSIMDJSON_THREADS_ENABLED=1 \
    "${SOURCES[@]}" -lsimdjson -o "$TARGET"
fi

if [[ $# -gt 0 ]]; then
  exec "$TARGET" "$@"
fi

# The target's own stderr (order-rejection lines) is closed; libFuzzer and the
# sanitizers keep reporting on a duplicate of it.
"$TARGET" "$BUILD/corpus-$NAME" "$SEEDS" \
  -dict="$DICT" \
  -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=2 -artifact_prefix="$BUILD/" -print_final_stats=1
