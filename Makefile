# Shortcuts for the README's commands; the scripts do the work.
.PHONY: run test build clean
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
build:
	bash scripts/build.sh build
clean:
	rm -rf build build-test
