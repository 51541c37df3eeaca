# Run by cpack on the packages it made.
