// Included by HalHeaderOrigin<year>.cpp after each HAL header, so on purpose without
// an include guard: fails the build when the header just included comes from
// the other set, and clears the mark for the next one.
#if defined(ORLIX_OWN_HAL_HEADERS) != ORLIX_EXPECTS_OWN_HAL_HEADERS
#if ORLIX_EXPECTS_OWN_HAL_HEADERS
#error "the HAL header included just above is the platform's, where this build needs the project's own (src/hal/include)"
#else
#error "the HAL header included just above is the project's own (src/hal/include), where this build for the robot needs the platform's (ORLIX_HAL_INCLUDE_DIR)"
#endif
#endif
#undef ORLIX_OWN_HAL_HEADERS
