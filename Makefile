# The README's commands. `make test` and `make run` install what is missing first.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: deps web build test run bench install fuzz clean

deps:
	@scripts/deps.sh

web:
	@if [ -f package.json ]; then \
	  scripts/npm-packages.sh; \
	  npm run -s build; \
	fi

build: web
	@cmake --preset release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: deps
	@$(MAKE) --no-print-directory build
	@scripts/test-all.sh $(BUILD)

# Running needs the program (with the pages it embeds) and the Bridge, not the tests.
RUN_TARGETS = corvane-launcher corvane-bridge

run: deps
	@$(MAKE) --no-print-directory web
	@cmake --preset release >/dev/null
	@if [ -x $(BUILD)/bin/corvane-launcher ]; then echo "run: building the launcher and its Bridge…"; \
	else echo "run: building the launcher and its Bridge (the first time takes a few minutes)…"; fi
	@cmake --build $(BUILD) -j $(JOBS) --target $(RUN_TARGETS) -- --quiet
	@scripts/run-local.sh $(BUILD)

bench: deps
	@$(MAKE) --no-print-directory build
	@scripts/bench.sh $(BUILD)

# `make install PREFIX=~/.local` installs for one user, with no root. A build folder the caller may not
# write (one root built) is installed as it stands rather than built again.
PREFIX ?= /usr/local
# A "~" the shell left alone (zsh leaves it after "=") is the caller's home.
INSTALL_PREFIX = $(patsubst ~/%,$(HOME)/%,$(patsubst ~,$(HOME),$(PREFIX)))

install:
	@if [ ! -e $(BUILD) ] || [ -w $(BUILD) ]; then $(MAKE) --no-print-directory build; \
	else echo "install: $(BUILD) is not yours to write; installing it as it was built"; fi
	@cmake --install $(BUILD) --prefix "$(INSTALL_PREFIX)"

# The libFuzzer targets, one per decoder of outside input; scripts/fuzz.sh runs them.
FUZZ_TARGETS = $(sort $(basename $(notdir $(wildcard apps/launcher/core/fuzz/*_fuzz.cpp))))

fuzz:
	@scripts/deps.sh --fuzz
	@cmake --preset fuzz >/dev/null && cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@scripts/fuzz.sh

clean:
	@rm -rf $(BUILD) build-fuzz apps/launcher/out
