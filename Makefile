# The two commands: `make run` and `make test`.  Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

SAMPLE = \
  'QM_Version' \
  'QM_VersionAutoUpdate' \
  'QM_OpenURL ( "https://example.com" )' \
  'QM_GetLastError'

.PHONY: all deps build build-asan run test test-plain test-asan clean

all: build

deps:
	@./scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	@./$(BUILD)/qmhost $(SAMPLE); true

test-plain: build
	@./scripts/run-tests $(BUILD) $(JOBS)

test-asan: build-asan
	@./scripts/run-tests $(ASAN_BUILD) $(JOBS)

test: test-plain test-asan

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
