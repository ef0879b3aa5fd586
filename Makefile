# The two commands: `make run` and `make test`.  Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)

# `make run`: one call from each area, in the build folder's run/ (made afresh each time).
RUN_DIR = $(CURDIR)/$(BUILD)/run
MEDIA   = $(CURDIR)/tests/data/media
SAMPLE = \
  '"version: " & QM_Version' \
  '"text file written: " & QM_FileWriteText ( "$(RUN_DIR)/sample.txt" ; "Hello¶from Quillmate" )' \
  '"text file read: " & QM_FileReadText ( "$(RUN_DIR)/sample.txt" )' \
  '"zipped: " & QM_Zip ( "$(RUN_DIR)/sample.txt" ; "$(RUN_DIR)/sample.zip" )' \
  '"unzipped: " & QM_Unzip ( "$(RUN_DIR)/sample.zip" ; "$(RUN_DIR)/unzipped" )' \
  '"image size: " & QM_RegularExpression ( QM_ContainerGetType ( QM_ConvertContainer ( QM_FileImport ( "$(MEDIA)/sample-16x8.png" ) ; "PNGf" ) ; "SIZE" ) ; "\r" ; "g" ; " x " )' \
  '"PDF pages: " & QM_PDFPageCount ( "$(MEDIA)/two-pages.pdf" )' \
  '"XPath: " & QM_XPath ( "<book><title>Quillmate</title></book>" ; "/book/title" )' \
  '"jq: " & QM_JSON_jq ( "{\"areas\": [\"files\", \"xml\", \"net\"]}" ; ".areas | join(\", \")" ; "j" )' \
  '"MD5 digest: " & QM_MessageDigest ( "Quillmate" ; QM_MessageDigestAlgorithmMD5 )' \
  '"host SQL: " & QM_FileMakerSQL ( "SELECT 6 * 7, '"'"'answer'"'"'" )' \
  '"JavaScript: " & QM_EvaluateJavaScript ( "[1, 2, 3].map(function (x) { return x * x; }).join()" )' \
  '"command: " & QM_ExecuteSystemCommand ( "printf \"%s on %s\" $$(uname -s) $$(uname -m)" )'

# What `make run` needs, and nothing of the tests.
RUN_TARGETS = Quillmate quillmate-jq FMWrapper qmhost

.PHONY: all deps configure build build-asan build-tsan run release docs test test-plain test-asan test-tsan clean

all: build

deps:
	@./scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS) -- --no-print-directory

build-tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE_THREAD=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) -- --no-print-directory

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS) -- --no-print-directory
	@rm -rf $(RUN_DIR)
	@./$(BUILD)/qmhost $(SAMPLE)

# The files to install on a server, in release/: see scripts/release and the README.  Built from
# the plain build's objects, without the test programs.
release: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS) docs -- --no-print-directory
	@./scripts/release $(BUILD) release
	@./scripts/check-release $(BUILD) release

# The function and error references, $(BUILD)/docs/functions.md and errors.md.
docs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target docs -- --no-print-directory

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

# The release check runs on the plain build's files (a second or two), before the sanitizer builds.
test: test-plain release test-asan test-tsan

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) release
