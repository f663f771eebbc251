# Front door. `make demo` and `make test` install what is missing first.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= 2
BUILD_TYPE ?= RelWithDebInfo
FUZZ_SECONDS ?= 60

.PHONY: all deps web build test demo dev lint format bench fuzz clean

all: build

deps:
	@scripts/install-deps

web: deps
	@npm run --silent build:web

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: web $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

test: build
	@scripts/run-tests

demo: build
	@scripts/demo

dev: deps
	@scripts/dev

lint: deps $(BUILD)/CMakeCache.txt
	@scripts/lint

format:
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
	@npx prettier --log-level warn --write "web/src/**/*.{ts,tsx,css}" "devserver/src/**/*.ts" "devserver/test/**/*.ts" "e2e/**/*.ts"

bench: build
	@scripts/bench

fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-fuzz web/dist
