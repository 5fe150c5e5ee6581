# Short ways into the CMake presets. Each target first installs the Debian packages that it lacks.
#
#   make demo       run the example: an agent and a monitor in two processes
#   make test       run the tests
#   make test-plain run them built without link-time optimisation, as most users build
#   make bench      run the benchmark; BENCH_FLAGS=--benchmark_filter=... picks cases
#   make sanitize   run the tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   make tsan       run them under ThreadSanitizer, which fails a test at its first report
#   make fuzz       run each fuzzer for FUZZ_SECONDS
#   make tidy       run clang-tidy on the libraries and the examples
#   make format     format the sources; check-format only checks them
#   make clean      remove the presets' build folders

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

BUILD_PACKAGES := g++ cmake ninja-build libgtest-dev libgmock-dev
# The sanitizers' libraries, and the symbolizer for their reports, do not come with the compiler.
CLANG_PACKAGES := clang libclang-rt-dev llvm
SOURCES = $(shell find platform src examples tests tools fuzz bench -name '*.cpp' -o -name '*.h')

CONFIGURE := cmake --log-level=WARNING --preset
BUILD := cmake --build -j $(JOBS) --preset

.PHONY: all demo test test-plain bench-build bench sanitize tsan fuzz tidy format check-format clean
.PHONY: configure-release configure-sanitize
# The targets share build folders, and each uses every core as it is.
.NOTPARALLEL:

all: configure-release
	$(BUILD) release

demo: configure-release
	$(BUILD) release --target dot1x_demo
	build-release/examples/dot1x_demo

test: all
	ctest -j $(JOBS) --preset release

test-plain:
	@tools/need-packages $(BUILD_PACKAGES)
	$(CONFIGURE) plain
	$(BUILD) plain
	ctest -j $(JOBS) --preset plain

bench-build:
	@tools/need-packages $(BUILD_PACKAGES) libbenchmark-dev libsigc++-3.0-dev libabsl-dev pkg-config \
	  libprotobuf-dev protobuf-compiler
	$(CONFIGURE) bench
	$(BUILD) bench

bench: bench-build
	build-release/bench/dot1x_bench $(BENCH_FLAGS)

sanitize: configure-sanitize
	$(BUILD) sanitize
	ctest -j $(JOBS) --preset sanitize

tsan:
	@tools/need-packages $(BUILD_PACKAGES) $(CLANG_PACKAGES)
	$(CONFIGURE) tsan
	$(BUILD) tsan
	ctest -j $(JOBS) --preset tsan

fuzz: configure-sanitize
	$(BUILD) sanitize --target fuzz

# The release build's flags for link-time optimisation are GCC's, which clang-tidy would refuse.
tidy: configure-release
	@tools/need-packages clang-tidy
	find platform src examples -name '*.cpp' | xargs -P $(JOBS) -n 1 clang-tidy -p build-release --quiet \
	  --extra-arg=-Wno-ignored-optimization-argument

format:
	@tools/need-packages clang-format
	@clang-format -i $(SOURCES)

check-format:
	@tools/need-packages clang-format
	@clang-format --dry-run --Werror $(SOURCES)

clean:
	rm -rf build-release build-plain build-debug build-sanitize build-tsan

configure-release:
	@tools/need-packages $(BUILD_PACKAGES)
	$(CONFIGURE) release

configure-sanitize:
	@tools/need-packages $(BUILD_PACKAGES) $(CLANG_PACKAGES)
	$(CONFIGURE) sanitize -DDOT1X_FUZZ_SECONDS=$(FUZZ_SECONDS)
