Object.defineProperty(window.__SHELL_INTERNALS__.plugins, 'path', { value: { sep: '/', delimiter: ':' } });
