# Install layout and CPack packages.
