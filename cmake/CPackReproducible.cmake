# Read by cpack before it packs: the packages' file times are the source's
# time taken when configuring (cmake/Reproducible.cmake), not the time of
# the build, and the times a zip keeps in local time are UTC.
set(ENV{SOURCE_DATE_EPOCH} "${CPACK_INSERTQUOTE_SOURCE_DATE_EPOCH}")
set(ENV{TZ} UTC)
