#!/usr/bin/env node
// Stand-in account site: the relay start page and the redeem of a sign-in
// token, on 127.0.0.1.
//
//   node account_site.mjs --port-file F [--port N]
//
// GET  /auth/relay/start?scheme=&redirect=&next=
//      answers 302 to <redirect>?token=<config.token> (the simulated browser
//      follows the relay start address to learn the callback URL).
// POST /api/auth/relay/redeem {"token": "..."}
//      by default a success envelope whose tokens point at config.supabase_url
//      and expire config.expires_in seconds from now; a token other than
//      config.token is refused with ok false. Script other replies with
//      /_standin/reply (see scripted-http.mjs).
import { makeJwt, startScriptedServer } from './scripted-http.mjs';

let issued = 0;

startScriptedServer({
  name: 'account site',
  config: {
    token: 'relay-token-1',
    email: 'ada@example.com',
    user_id: 'user-1',
    supabase_url: '',
    publishable_key: 'test-publishable-key',
    expires_in: 3600,
  },
  defaults: {
    '/auth/relay/start': ({ url, config }) => {
      const redirect = url.searchParams.get('redirect') ?? '';
      const target = `${redirect}?token=${encodeURIComponent(config.token)}`;
      return { status: 302, headers: { location: target, 'content-type': 'text/plain' }, body: '' };
    },
    '/api/auth/relay/redeem': ({ body, config }) => {
      let token;
      try {
        token = JSON.parse(body).token;
      } catch {
        token = undefined;
      }
      if (token !== config.token) {
        return {
          status: 401,
          body: JSON.stringify({ ok: false, error: { code: 'invalid_token', message: 'Sign-in link expired' } }),
        };
      }
      issued += 1;
      const now = Math.floor(Date.now() / 1000);
      return {
        status: 200,
        body: JSON.stringify({
          ok: true,
          value: {
            access_token: makeJwt({ sub: config.user_id, n: issued }),
            refresh_token: `refresh-${issued}`,
            expires_at: now + Number(config.expires_in),
            user: { id: config.user_id, email: config.email, email_verified: true, created_at: '2024-01-01T00:00:00Z' },
            supabase_url: config.supabase_url,
            supabase_publishable_key: config.publishable_key,
          },
        }),
      };
    },
  },
});
