# The two commands: `make run` and `make test`.  Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)

SAMPLE = \
  'QM_Version' \
  'QM_FileWriteText ( "$(CURDIR)/$(BUILD)/sample.txt" ; "Hello¶from Quillmate" )' \
  'QM_FileReadText ( "$(CURDIR)/$(BUILD)/sample.txt" )' \
  'QM_FileMakerSQL ( "SELECT 6 * 7, '"'"'answer'"'"'" )' \
  'QM_EvaluateJavaScript ( "[1, 2, 3].map(function (x) { return x * x; }).join()" )' \
  'QM_ExecuteSystemCommand ( "uname -s" )' \
  'QM_OpenURL ( "https://example.com" )' \
  'QM_GetLastError'

.PHONY: all deps build build-asan build-tsan run test test-plain test-asan test-tsan clean

all: build

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) -- --no-print-directory

build-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE_THREAD=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) -- --no-print-directory

run: build
	@./$(BUILD)/qmhost $(SAMPLE); true

test-plain: build
	@./scripts/run-tests $(BUILD) $(JOBS)

test-asan: build-asan
	@./scripts/run-tests $(ASAN_BUILD) $(JOBS)

# The whole suite under ThreadSanitizer as well: many tests drive 8 to 16 threads.  Left out:
# the pattern count over 2.5 MB files, one thread only, which takes more than ten minutes there
# (the sanitizer's own search through the text) and has nothing for it to check.
TSAN_EXCLUDE = LargeFilesCountAcrossTheBlocksTheyAreReadIn
test-tsan: build-tsan
	@QM_TEST_EXCLUDE='$(TSAN_EXCLUDE)' ./scripts/run-tests $(TSAN_BUILD) $(JOBS)

test: test-plain test-asan test-tsan

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)
